/*
 * Draws the user interface with one program, one vertex array and two streamed buffers. The
 * constructor builds these, and textures are kept under ids of the pass's own, separate from GL
 * names. Submit stores a copy of a draw list; Draw uses it up, uploading its vertices and indices
 * once and issuing one call for each draw that BatchOverlay plans. Draw ends with blending off and
 * depth testing on, whatever was set before, except when it returns early.
 */
#include "engine/backend/sdl_gl/GlOverlay.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "engine/backend/sdl_gl/GlPrograms.h"

namespace engine::gl {

namespace {

void* At(std::size_t offset) {
    return reinterpret_cast<void*>(offset);
}

}  // namespace

OverlayPass::OverlayPass(GlslDialect dialect) {
    std::string log;
    _program = LinkProgram(OverlayVertexSource(dialect), OverlayFragmentSource(dialect), log);
    if (!_program) {
        // Without a program nothing could be drawn, so construction stops; members built so far
        // are destroyed by the language.
        throw std::runtime_error("built-in programs failed: " + log);
    }
    _screen = glGetUniformLocation(_program.Id(), "u_Screen");
    _texture = glGetUniformLocation(_program.Id(), "u_Texture");
    _coverage = glGetUniformLocation(_program.Id(), "u_Coverage");

    _vao = GlVertexArray::Make();
    glBindVertexArray(_vao.Id());
    _vertices = GlBuffer::Make();
    _indices = GlBuffer::Make();
    glBindBuffer(GL_ARRAY_BUFFER, _vertices.Id());
    // Bound while _vao is bound, so the vertex array remembers it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indices.Id());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D),
                          At(offsetof(Vertex2D, Position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D), At(offsetof(Vertex2D, Uv)));
    glEnableVertexAttribArray(2);
    // The colour bytes are normalised: 255 reaches the shader as 1.0 and 128 as about 0.502.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex2D),
                          At(offsetof(Vertex2D, Color)));
    glBindVertexArray(0);

    // Commands without a texture draw with plain white.
    const std::uint8_t white[4] = {255, 255, 255, 255};
    _white = GlTexture::Make();
    glBindTexture(GL_TEXTURE_2D, _white.Id());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // GL's default minifying filter expects mipmaps, and with its single level this texture would
    // count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

std::uint32_t OverlayPass::CreateTexture(int width, int height, int channels,
                                         const std::uint8_t* pixels) {
    if (!OverlayTextureAllowed(width, height, channels)) {
        return 0;
    }
    Texture t;
    t.Width = width;
    t.Height = height;
    t.Channels = channels;
    t.Handle = GlTexture::Make();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.Handle.Id());
    // Rows are tightly packed. Under GL's default alignment of 4, a one-channel row 5 pixels wide
    // would be read as 8 bytes and the image would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> zeros;
    if (pixels == nullptr) {
        // GL leaves a texture's contents undefined when given null, so zeros are uploaded instead.
        zeros.assign(static_cast<std::size_t>(width) * height * channels, 0);
        pixels = zeros.data();
    }
    if (channels == 1) {
        // A single channel lands in the red component; Draw turns on u_Coverage for such textures.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Ids start at 1, as 0 means a refusal here and no texture in a draw.
    const std::uint32_t id = _nextTexture++;
    _textures.emplace(id, std::move(t));
    return id;
}

void OverlayPass::UpdateTexture(std::uint32_t texture, int x, int y, int width, int height,
                                const std::uint8_t* pixels) {
    auto it = _textures.find(texture);
    if (it == _textures.end() || pixels == nullptr) {
        return;
    }
    const Texture& t = it->second;
    if (!OverlayUpdateInside(texture, x, y, width, height, t.Width, t.Height)) {
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.Handle.Id());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The format follows the channel count given at creation: one byte per pixel for GL_RED, four
    // for GL_RGBA.
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, t.Channels == 1 ? GL_RED : GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels);
}

void OverlayPass::DestroyTexture(std::uint32_t texture) {
    // If a waiting list still names this id, Draw falls back to the white texture for it.
    _textures.erase(texture);
}

void OverlayPass::Submit(const DrawList2D& list) {
    // A second call before Draw replaces the first list.
    _pending = list;
    _hasPending = true;
}

int OverlayPass::Draw(int width, int height) {
    if (!_hasPending) {
        return 0;
    }
    // Lowered before the empty check, so an empty list is used up too.
    _hasPending = false;
    const DrawList2D& list = _pending;
    if (list.Commands.empty() || list.Vertices.empty()) {
        return 0;
    }
    // The scene's depth must not hide the overlay, whose draws simply paint over each other in
    // order.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(_program.Id());
    glUniform2f(_screen, static_cast<float>(width), static_cast<float>(height));
    glUniform1i(_texture, 0);
    glBindVertexArray(_vao.Id());
    glBindBuffer(GL_ARRAY_BUFFER, _vertices.Id());
    // Replaces the whole store, so a list may be longer or shorter than the previous one.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.Vertices.size() * sizeof(Vertex2D)),
                 list.Vertices.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indices.Id());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list.Indices.size() * sizeof(std::uint32_t)),
                 list.Indices.data(), GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE0);
    BatchOverlay(list, _draws);
    for (const OverlayDraw& d : _draws) {
        GLuint tex = _white.Id();
        bool coverage = false;
        if (d.Texture != 0) {
            auto it = _textures.find(d.Texture);
            if (it != _textures.end()) {
                tex = it->second.Handle.Id();
                // Set by the draw's own flag or by a one-channel texture; it stays off when the id
                // is not found.
                coverage = d.AlphaTexture || it->second.Channels == 1;
            }
        }
        glBindTexture(GL_TEXTURE_2D, tex);
        glUniform1f(_coverage, coverage ? 1.0f : 0.0f);
        // FirstIndex counts indices but GL wants bytes: 6 becomes byte 24.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(d.IndexCount), GL_UNSIGNED_INT,
                       At(static_cast<std::size_t>(d.FirstIndex) * sizeof(std::uint32_t)));
    }
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    return static_cast<int>(_draws.size());
}

}  // namespace engine::gl
