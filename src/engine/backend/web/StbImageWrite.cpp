// The PNG writer of the screenshots. Debian links a compiled stb on the desktop; the
// browser build compiles its one implementation here.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
