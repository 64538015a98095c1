/*
 * Keeps each renderer listed in the registry from construction to destruction and manages which
 * material and bone matrices it draws with. A renderer starts on a material it may share and
 * switches to a private clone when GetMaterial is first called. The skinned variant adds one
 * matrix per bone of its skeleton, which the frame preparation reads through SkinMatrices.
 */
#include "engine/render/MeshRenderer.h"

#include "engine/render/Animation.h"

namespace engine {

MeshRenderer::MeshRenderer() {
    Registry<MeshRenderer>::Add(this, _registrySlot);
}

MeshRenderer::MeshRenderer(std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> material)
    : _mesh(std::move(mesh)), _material(std::move(material)) {
    Registry<MeshRenderer>::Add(this, _registrySlot);
}

MeshRenderer::~MeshRenderer() {
    // The registry moves its last entry into the freed slot and updates that renderer's
    // _registrySlot, so the slot must not be changed anywhere else.
    Registry<MeshRenderer>::Remove(_registrySlot);
}

void MeshRenderer::SetSharedMaterial(std::shared_ptr<Material> material) {
    _material = std::move(material);
    _ownsMaterial = false;
}

Material* MeshRenderer::GetMaterial() {
    if (!_material) {
        return nullptr;
    }
    if (!_ownsMaterial) {
        // The clone replaces the shared pointer, so from here on SharedMaterial returns the
        // private copy as well. The returned raw pointer stays owned by this renderer and should
        // not be kept across SetSharedMaterial.
        _material = _material->Clone();
        _ownsMaterial = true;
    }
    return _material.get();
}

SkinnedMeshRenderer::SkinnedMeshRenderer(std::shared_ptr<Mesh> mesh,
                                         std::shared_ptr<Material> material,
                                         std::shared_ptr<const Skeleton> skeleton)
    : MeshRenderer(std::move(mesh), std::move(material)) {
    SetSkeleton(std::move(skeleton));
}

void SkinnedMeshRenderer::SetSkeleton(std::shared_ptr<const Skeleton> skeleton) {
    _skeleton = std::move(skeleton);
    // Resets each bone to the identity, discarding earlier poses. Without a skeleton the list is
    // empty, SkinMatrices returns null and the mesh is drawn unskinned.
    _skin.assign(_skeleton ? _skeleton->Bones().size() : 0, Mat4(1.0f));
}

}  // namespace engine
