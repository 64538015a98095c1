#pragma once

#include <memory>
#include <vector>

#include "engine/core/Object.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"
#include "engine/render/Registry.h"

namespace engine {

class Skeleton;

// Draws a mesh with a material at its object's transform. Renderers that share mesh
// and shader are drawn in one instanced call.
class MeshRenderer : public Component {
public:
    MeshRenderer();
    MeshRenderer(std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> material);
    ~MeshRenderer() override;

    const std::shared_ptr<Mesh>& GetMesh() const { return _mesh; }
    void SetMesh(std::shared_ptr<Mesh> mesh) { _mesh = std::move(mesh); }

    // The material as set (possibly shared with other renderers).
    const std::shared_ptr<Material>& SharedMaterial() const { return _material; }
    // Sets the material and drops this renderer's own copy.
    void SetSharedMaterial(std::shared_ptr<Material> material);
    // This renderer's own copy of its material, made on the first call (later changes
    // to the shared material no longer reach it). Null while no material is set.
    Material* GetMaterial();
    bool HasOwnMaterial() const { return _ownsMaterial; }

    bool CastShadows = true;

    // Rigid skinning: one model-space matrix per bone (empty: not skinned).
    virtual const std::vector<Mat4>* SkinMatrices() const { return nullptr; }

    static const std::vector<MeshRenderer*>& All() { return Registry<MeshRenderer>::All(); }

private:
    friend class Registry<MeshRenderer>;
    std::size_t _registrySlot = 0;
    std::shared_ptr<Mesh> _mesh;
    std::shared_ptr<Material> _material;
    bool _ownsMaterial = false;
};

// A mesh whose vertices follow the bones of a skeleton: vertex i moves with bone
// BoneIndices()[i]. The animator writes SkinMatrices every frame; left alone they
// are the identity (the bind pose). The skin matrices are relative to this object,
// so an animator drives it from the same object or from a parent at the same pose.
class SkinnedMeshRenderer : public MeshRenderer {
public:
    SkinnedMeshRenderer() = default;
    SkinnedMeshRenderer(std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> material,
                        std::shared_ptr<const Skeleton> skeleton);

    const std::shared_ptr<const Skeleton>& GetSkeleton() const { return _skeleton; }
    void SetSkeleton(std::shared_ptr<const Skeleton> skeleton);

    std::vector<Mat4>& Bones() { return _skin; }
    const std::vector<Mat4>* SkinMatrices() const override {
        return _skin.empty() ? nullptr : &_skin;
    }

private:
    std::shared_ptr<const Skeleton> _skeleton;
    std::vector<Mat4> _skin;
};

}  // namespace engine
