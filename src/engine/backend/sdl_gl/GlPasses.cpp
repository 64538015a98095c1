#include "engine/backend/sdl_gl/GlPasses.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "engine/core/Log.h"

namespace engine::gl {

namespace {

void* At(std::size_t offset) {
    return reinterpret_cast<void*>(offset);
}

// Grows a stream buffer (bound to GL_ARRAY_BUFFER) to hold `bytes`, at least doubling.
void Reserve(std::size_t bytes, std::size_t& capacity) {
    // Reallocating drops the old contents, so the caller must write all its data afterwards. From
    // a capacity of 1000, a need of 1200 gives 2000 and a need of 5000 gives 5000.
    if (bytes > capacity) {
        capacity = std::max(bytes, capacity * 2);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    }
}

}  // namespace

// ---- instances and bones -------------------------------------------------------

InstanceStream::InstanceStream()
    : _instances(GlBuffer::Make()), _bones(GlTexture::Make()), _boneRows(1) {
    glBindTexture(GL_TEXTURE_2D, _bones.Id());
    // Nearest filtering returns stored values exactly, where a blend would mix neighbouring
    // entries. It also avoids mipmaps, which this texture does not have.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // One line of undefined contents, matching the initial _boneRows of 1; Upload fills it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, BoneTextureWidth, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
}

void InstanceStream::Upload(const RenderFrame& f) {
    glBindBuffer(GL_ARRAY_BUFFER, _instances.Id());
    const std::size_t bytes = f.Instances.size() * sizeof(InstanceData);
    // _capacity outlives the frame, so the buffer is reallocated only when a frame needs more than
    // it holds.
    Reserve(bytes, _capacity);
    if (bytes > 0) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), f.Instances.data());
    }
    // Bones: whole lines of the bone texture.
    if (!f.BoneRows.empty()) {
        // Rounds up: if BoneTextureWidth were 256, 300 entries would need (300 + 255) / 256 = 2
        // lines.
        const int rows =
            static_cast<int>((f.BoneRows.size() + BoneTextureWidth - 1) / BoneTextureWidth);
        _bonePadding.assign(f.BoneRows.begin(), f.BoneRows.end());
        // The upload below reads full lines, so the last one is filled with zeros; otherwise GL
        // would read past the end of the array.
        _bonePadding.resize(static_cast<std::size_t>(rows) * BoneTextureWidth, Vec4(0.0f));
        glActiveTexture(GL_TEXTURE0 + TexUnitBones);
        glBindTexture(GL_TEXTURE_2D, _bones.Id());
        if (rows > _boneRows) {
            // Growing to at least double keeps reallocation rare: from 4 lines, a need of 5 gives
            // 8. The old contents are lost, but every line in use is written straight after.
            _boneRows = std::max(rows, _boneRows * 2);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, BoneTextureWidth, _boneRows, 0, GL_RGBA,
                         GL_FLOAT, nullptr);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, BoneTextureWidth, rows, GL_RGBA, GL_FLOAT,
                        _bonePadding.data());
    }
}

void InstanceStream::Bind(std::size_t firstInstance) const {
    // Each pointer call below captures the buffer bound here and stores it in the current vertex
    // array, so the mesh's array must be bound before this method runs.
    glBindBuffer(GL_ARRAY_BUFFER, _instances.Id());
    const GLsizei stride = sizeof(InstanceData);
    // Shifting the pointers makes the draw's instance 0 read the batch's first element, so a plain
    // instanced draw is enough. If InstanceData took 100 bytes, firstInstance 3 would start at
    // byte 300.
    const std::size_t base = firstInstance * sizeof(InstanceData);
    // A matrix does not fit one attribute, so its four columns go to four consecutive ones.
    for (unsigned c = 0; c < 4; ++c) {
        glVertexAttribPointer(AttrModel0 + c, 4, GL_FLOAT, GL_FALSE, stride,
                              At(base + offsetof(InstanceData, Model) + c * sizeof(Vec4)));
    }
    glVertexAttribPointer(AttrFloats0, 4, GL_FLOAT, GL_FALSE, stride,
                          At(base + offsetof(InstanceData, Floats0)));
    glVertexAttribPointer(AttrFloats1, 4, GL_FLOAT, GL_FALSE, stride,
                          At(base + offsetof(InstanceData, Floats1)));
    // Likewise needs MaxColors consecutive attribute numbers from AttrColor0 on.
    for (unsigned c = 0; c < Shader::MaxColors; ++c) {
        glVertexAttribPointer(AttrColor0 + c, 4, GL_FLOAT, GL_FALSE, stride,
                              At(base + offsetof(InstanceData, Colors) + c * sizeof(Color)));
    }
    glVertexAttribPointer(AttrSkin, 4, GL_FLOAT, GL_FALSE, stride,
                          At(base + offsetof(InstanceData, Skin)));
}

// ---- batches ---------------------------------------------------------------------

bool BatchDrawer::Drawable(const DrawBatch& b, ShaderPrograms*& programs, GpuMesh*& mesh) {
    // Tested first, so an empty batch asks for no programs and no mesh upload. When the result is
    // false, the two output pointers may be unset and must not be used.
    if (b.InstanceCount == 0) {
        return false;
    }
    programs = &_programs.For(*b.ShaderPtr);
    // A shader whose programs failed loses its own batches only; the rest of the frame is still
    // drawn.
    if (programs->Failed) {
        return false;
    }
    // May leave other array and buffer bindings behind; Draw sets its own again.
    mesh = &_meshes.Upload(*b.MeshPtr, _instances.Buffer());
    return mesh->IndexCount != 0;
}

void BatchDrawer::SetUniforms(const SceneProgram& p, const RenderFrame& f, const Mat4& viewProj,
                              bool shadowPass) const {
    // The glUniform calls act on the program in use, so this has to come first.
    glUseProgram(p.Program.Id());
    glUniformMatrix4fv(p.ViewProj, 1, GL_FALSE, &viewProj[0][0]);
    glUniformMatrix4fv(p.LightViewProj, 1, GL_FALSE, &f.LightViewProjection[0][0]);
    glUniform3f(p.CameraPos, f.CameraPosition.x, f.CameraPosition.y, f.CameraPosition.z);
    glUniform1i(p.Bones, TexUnitBones);
    // Lighting is left out of the shadow pass, which is itself still writing the shadow map.
    if (!shadowPass) {
        glUniform3f(p.ToLight, f.ToLight.x, f.ToLight.y, f.ToLight.z);
        glUniform3f(p.LightColor, f.LightColor.x, f.LightColor.y, f.LightColor.z);
        glUniform3f(p.Ambient, f.Ambient.x, f.Ambient.y, f.Ambient.z);
        // Without shadows ShadowPass::Draw leaves the map untouched, perhaps with depths of an
        // earlier frame, so the strength is sent as 0.
        glUniform1f(p.ShadowStrength, f.Shadows ? f.ShadowStrength : 0.0f);
        glUniform1i(p.ShadowMap, TexUnitShadow);
    }
}

void BatchDrawer::Draw(const GpuMesh& g, const DrawBatch& b) {
    // Must precede Bind, whose pointers go into whichever vertex array is current.
    glBindVertexArray(g.Vao.Id());
    _instances.Bind(b.FirstInstance);
    glDrawElementsInstanced(GL_TRIANGLES, g.IndexCount, GL_UNSIGNED_INT, nullptr,
                            static_cast<GLsizei>(b.InstanceCount));
    // Counts shadow and scene draws alike, as both passes come through here.
    ++DrawCalls;
}

// ---- shadow pass -------------------------------------------------------------------

ShadowPass::ShadowPass() : _depth(GlTexture::Make()), _framebuffer(GlFramebuffer::Make()) {
    glBindTexture(GL_TEXTURE_2D, _depth.Id());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, RenderFrame::ShadowMapSize,
                 RenderFrame::ShadowMapSize, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A lookup now returns the result of comparing a reference depth with the stored one (passing
    // when less or equal) instead of the depth itself. With linear filtering, GL may blend the
    // results of neighbouring texels, which softens shadow edges.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.Id());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, _depth.Id(), 0);
    // Only depth is attached, so colour output and reading are switched off; desktop GL may
    // otherwise call the framebuffer incomplete.
    const GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void ShadowPass::Draw(const RenderFrame& f, BatchDrawer& drawer) {
    if (!f.Shadows) {
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.Id());
    glViewport(0, 0, RenderFrame::ShadowMapSize, RenderFrame::ShadowMapSize);
    // glClear obeys the depth mask: with writes off, the old depths would survive the clear.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depths away from the light, by a part that grows with the slope and a
    // constant part, so that lit surfaces do not shadow themselves.
    glPolygonOffset(1.5f, 3.0f);
    glDisable(GL_CULL_FACE);  // thin parts (blades, banners) cast from both sides
    for (const DrawBatch& b : f.Batches) {
        ShaderPrograms* p = nullptr;
        GpuMesh* g = nullptr;
        // CastShadows is tested first, so a batch that casts none is not looked up or uploaded for
        // this pass.
        if (!b.CastShadows || !drawer.Drawable(b, p, g)) {
            continue;
        }
        // The light's matrix takes the camera's place, so depth is drawn as seen from the light.
        drawer.SetUniforms(p->Shadow, f, f.LightViewProjection, true);
        drawer.Draw(*g, b);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// ---- scene pass ------------------------------------------------------------------

void ScenePass::EnsureTarget(int width, int height) {
    if (_framebuffer && width == _width && height == _height) {
        return;
    }
    if (!_framebuffer) {
        _framebuffer = GlFramebuffer::Make();
        _color = GlRenderbuffer::Make();
        _depth = GlRenderbuffer::Make();
    }
    glBindRenderbuffer(GL_RENDERBUFFER, _color.Id());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, _depth.Id());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.Id());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _color.Id());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              _depth.Id());
#if !defined(__EMSCRIPTEN__)
    // Not in the browser: there the check is a round trip to the GPU process that waits
    // for all the work queued before it, a resize's reallocation included (150-330 ms
    // under SwiftShader when the page turned), and WebGL 2 guarantees these two formats
    // make a complete framebuffer.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        Log::Error("Scene framebuffer {}x{} incomplete", width, height);
    }
#endif
    _width = width;
    _height = height;
    HasFrame = false;
}

void ScenePass::Draw(const RenderFrame& f, BatchDrawer& drawer, GLuint shadowTexture,
                     GLuint boneTexture) {
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer.Id());
    glViewport(0, 0, _width, _height);
    glClearColor(f.ClearColor.x, f.ClearColor.y, f.ClearColor.z, 1.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The target is already cleared, so a frame without a camera shows the clear colour and not
    // the previous picture.
    if (!f.HasCamera) {
        return;
    }
    // These units must match the sampler values that SetUniforms sends.
    glActiveTexture(GL_TEXTURE0 + TexUnitShadow);
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    glActiveTexture(GL_TEXTURE0 + TexUnitBones);
    glBindTexture(GL_TEXTURE_2D, boneTexture);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Clockwise triangles count as front faces, the reverse of GL's default; a mesh wound the
    // other way would show its inner side.
    glFrontFace(GL_CW);
    for (const DrawBatch& b : f.Batches) {
        ShaderPrograms* p = nullptr;
        GpuMesh* g = nullptr;
        if (!drawer.Drawable(b, p, g)) {
            continue;
        }
        // Each case sets both blending and the depth mask, because the previous batch may have
        // left either one changed.
        switch (b.ShaderPtr->Blend()) {
            case BlendMode::Opaque:
                glDisable(GL_BLEND);
                glDepthMask(GL_TRUE);
                break;
            case BlendMode::Alpha:
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                // Blended surfaces write no depth, so they do not block what is drawn behind them
                // later.
                glDepthMask(GL_FALSE);
                break;
            case BlendMode::Additive:
                glEnable(GL_BLEND);
                // Adds the colour scaled by its alpha to what is there, so the target is never
                // darkened.
                glBlendFunc(GL_SRC_ALPHA, GL_ONE);
                glDepthMask(GL_FALSE);
                break;
        }
        drawer.SetUniforms(p->Main, f, f.ViewProjection, false);
        drawer.Draw(*g, b);
    }
    // Culling goes off again, so quads drawn afterwards appear whatever their winding.
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

// ---- particles -----------------------------------------------------------------------

ParticlePass::ParticlePass(GlslDialect dialect) {
    std::string log;
    _program = LinkProgram(ParticleVertexSource(dialect), ParticleFragmentSource(dialect), log);
    if (!_program) {
        throw std::runtime_error("built-in programs failed: " + log);
    }
    _viewProj = glGetUniformLocation(_program.Id(), "u_ViewProj");
    _right = glGetUniformLocation(_program.Id(), "u_CameraRight");
    _up = glGetUniformLocation(_program.Id(), "u_CameraUp");

    // One quad, instanced.
    _vao = GlVertexArray::Make();
    glBindVertexArray(_vao.Id());
    // Two triangles forming a square of side 1 around the origin; the vertex count of 6 in Draw
    // must match.
    const float corners[] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f,
                             -0.5f, -0.5f, 0.5f,  0.5f, 0.5f, -0.5f};
    _corners = GlBuffer::Make();
    glBindBuffer(GL_ARRAY_BUFFER, _corners.Id());
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Without a divisor this attribute moves per vertex and starts again for each particle.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    _particles = GlBuffer::Make();
    glBindBuffer(GL_ARRAY_BUFFER, _particles.Id());
    glEnableVertexAttribArray(1);
    // Offset 0 means the first four floats of ParticleInstance, so that field has to stay first.
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance), nullptr);
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance),
                          At(offsetof(ParticleInstance, Tint)));
    glVertexAttribDivisor(2, 1);
    glBindVertexArray(0);
}

void ParticlePass::Upload(const RenderFrame& f) {
    if (f.Particles.empty()) {
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, _particles.Id());
    const std::size_t bytes = f.Particles.size() * sizeof(ParticleInstance);
    // One buffer holds the particles of all batches; Draw finds each batch's range through First
    // and Count.
    Reserve(bytes, _capacity);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), f.Particles.data());
}

int ParticlePass::Draw(const RenderFrame& f) {
    if (f.ParticleBatches.empty()) {
        return 0;
    }
    int calls = 0;
    glUseProgram(_program.Id());
    glUniformMatrix4fv(_viewProj, 1, GL_FALSE, &f.ViewProjection[0][0]);
    // The view matrix's first two rows are the camera's right and up axes.
    glUniform3f(_right, f.View[0][0], f.View[1][0], f.View[2][0]);
    // The matrix is indexed by column and then row, so a fixed second index walks along a row.
    glUniform3f(_up, f.View[0][1], f.View[1][1], f.View[2][1]);
    glBindVertexArray(_vao.Id());
    glEnable(GL_BLEND);
    // Without depth writes, overlapping quads do not cut pieces out of each other.
    glDepthMask(GL_FALSE);
    for (const ParticleBatch& b : f.ParticleBatches) {
        // Every mode other than Alpha is drawn as additive here.
        if (b.Blend == BlendMode::Alpha) {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        }
        glBindBuffer(GL_ARRAY_BUFFER, _particles.Id());
        // Instance 0 of the draw becomes the batch's first particle, as in InstanceStream::Bind.
        // If ParticleInstance took 32 bytes, First 10 would start at byte 320.
        const std::size_t base = b.First * sizeof(ParticleInstance);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance), At(base));
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(ParticleInstance),
                              At(base + offsetof(ParticleInstance, Tint)));
        glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(b.Count));
        ++calls;
    }
    // Depth writes come back on because a later depth clear depends on them.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    return calls;
}

}  // namespace engine::gl
