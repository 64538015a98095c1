// The GL handle types: one handle owns one object name, moves hand it on, and the
// name is deleted exactly when its last owner goes.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/backend/sdl_gl/GlHandles.h"
#include "engine/backend/sdl_gl/GlPrograms.h"
#include "support/GlTestUtil.h"

using namespace engine::gl;

namespace {

template <class Handle>
void CheckOwnership(GLboolean (*isName)(GLuint), const char* kind) {
    GLuint id = 0;
    {
        Handle a = Handle::Make();
        ASSERT_TRUE(a) << kind;
        id = a.Id();
        Handle b = std::move(a);
        EXPECT_FALSE(a) << kind << ": the moved-from handle is empty";
        EXPECT_EQ(b.Id(), id) << kind;
        Handle c;
        c = std::move(b);
        EXPECT_EQ(c.Id(), id) << kind;
        EXPECT_TRUE(isName(id)) << kind << ": still owned";
    }
    EXPECT_FALSE(isName(id)) << kind << ": deleted with its last owner";
}

TEST(GlHandles, OwnTheirNamesThroughMovesAndDeleteThemOnce) {
    auto eng = testutil::OpenGlEngine(64, 64);
    // Each kind through the same moves; the check binds the name first, as a name
    // counts as an object only once it has been bound.
    CheckOwnership<GlBuffer>(
        [](GLuint id) {
            glBindBuffer(GL_ARRAY_BUFFER, id);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            return glIsBuffer(id);
        },
        "buffer");
    CheckOwnership<GlTexture>(
        [](GLuint id) {
            glBindTexture(GL_TEXTURE_2D, id);
            glBindTexture(GL_TEXTURE_2D, 0);
            return glIsTexture(id);
        },
        "texture");
    CheckOwnership<GlVertexArray>(
        [](GLuint id) {
            glBindVertexArray(id);
            glBindVertexArray(0);
            return glIsVertexArray(id);
        },
        "vertex array");
    CheckOwnership<GlFramebuffer>(
        [](GLuint id) {
            glBindFramebuffer(GL_FRAMEBUFFER, id);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return glIsFramebuffer(id);
        },
        "framebuffer");

    // Reset deletes at once; assigning over a handle deletes what it held.
    GlBuffer a = GlBuffer::Make();
    glBindBuffer(GL_ARRAY_BUFFER, a.Id());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLuint first = a.Id();
    a = GlBuffer::Make();
    EXPECT_FALSE(glIsBuffer(first));
    a.Reset();
    EXPECT_FALSE(a);
}

TEST(GlHandles, AProgramThatFailsLeavesNothingBehind) {
    auto eng = testutil::OpenGlEngine(64, 64);
    std::string log;
    GlProgram bad =
        LinkProgram("#version 330 core\nvoid main() { gl_Position = nope; }\n",
                    "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1); }\n", log);
    EXPECT_FALSE(bad);
    EXPECT_NE(log.find("vertex: "), std::string::npos) << log;
    log.clear();
    GlProgram good =
        LinkProgram("#version 330 core\nvoid main() { gl_Position = vec4(0); }\n",
                    "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1); }\n", log);
    ASSERT_TRUE(good) << log;
    const GLuint id = good.Id();
    EXPECT_TRUE(glIsProgram(id));
    good.Reset();
    EXPECT_FALSE(glIsProgram(id));
}

}  // namespace
