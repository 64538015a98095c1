#pragma once

// Owning handles of OpenGL objects: one handle owns one object name and deletes it
// when it goes (moves hand the name on; copies do not exist). The renderer keeps every
// GL object in one of these, so nothing is deleted by hand and nothing twice. Made
// and destroyed with the renderer's context current.

#include "engine/backend/sdl_gl/GlApi.h"

#include <utility>

namespace engine::gl {

template <class Kind>
class GlHandle {
public:
    GlHandle() = default;
    // Takes over a name made elsewhere (glCreateShader, glCreateProgram); 0 is none.
    explicit GlHandle(GLuint adopt) : _id(adopt) {}
    // A new object of this kind (glGen*).
    static GlHandle Make() { return GlHandle(Kind::Create()); }

    ~GlHandle() { Reset(); }
    GlHandle(GlHandle&& other) noexcept : _id(std::exchange(other._id, 0)) {}
    GlHandle& operator=(GlHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            _id = std::exchange(other._id, 0);
        }
        return *this;
    }
    GlHandle(const GlHandle&) = delete;
    GlHandle& operator=(const GlHandle&) = delete;

    GLuint Id() const { return _id; }
    explicit operator bool() const { return _id != 0; }
    // Deletes the object now (if any); the handle is empty afterwards.
    void Reset() {
        if (_id != 0) {
            Kind::Destroy(_id);
            _id = 0;
        }
    }

private:
    GLuint _id = 0;
};

struct BufferKind {
    static GLuint Create() {
        GLuint id = 0;
        glGenBuffers(1, &id);
        return id;
    }
    static void Destroy(GLuint id) { glDeleteBuffers(1, &id); }
};
struct VertexArrayKind {
    static GLuint Create() {
        GLuint id = 0;
        glGenVertexArrays(1, &id);
        return id;
    }
    static void Destroy(GLuint id) { glDeleteVertexArrays(1, &id); }
};
struct TextureKind {
    static GLuint Create() {
        GLuint id = 0;
        glGenTextures(1, &id);
        return id;
    }
    static void Destroy(GLuint id) { glDeleteTextures(1, &id); }
};
struct FramebufferKind {
    static GLuint Create() {
        GLuint id = 0;
        glGenFramebuffers(1, &id);
        return id;
    }
    static void Destroy(GLuint id) { glDeleteFramebuffers(1, &id); }
};
struct RenderbufferKind {
    static GLuint Create() {
        GLuint id = 0;
        glGenRenderbuffers(1, &id);
        return id;
    }
    static void Destroy(GLuint id) { glDeleteRenderbuffers(1, &id); }
};
struct ShaderKind {
    static void Destroy(GLuint id) { glDeleteShader(id); }
};
struct ProgramKind {
    static void Destroy(GLuint id) { glDeleteProgram(id); }
};

using GlBuffer = GlHandle<BufferKind>;
using GlVertexArray = GlHandle<VertexArrayKind>;
using GlTexture = GlHandle<TextureKind>;
using GlFramebuffer = GlHandle<FramebufferKind>;
using GlRenderbuffer = GlHandle<RenderbufferKind>;
using GlShader = GlHandle<ShaderKind>;    // adopted from glCreateShader
using GlProgram = GlHandle<ProgramKind>;  // adopted from glCreateProgram

}  // namespace engine::gl
