#pragma once

// The OpenGL entry points the renderer draws with: libepoxy's on the desktop, the
// browser's WebGL 2 (the GLES 3.0 headers) in the web build. The renderer uses only
// what both have.

#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif
