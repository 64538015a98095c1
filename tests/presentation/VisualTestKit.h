/*
 * Builds scene templates in two steps. MakeModelKit creates the skeleton, mesh, animation
 * controller and material once; MakeUnitPrefab then stores a copy of that kit in a function that
 * creates a new object tree on each call. The kit holds shared pointers, so all units made from
 * one kit use the same assets. The projectile template works the same way but needs no kit. The
 * functions are inline so that several test files can include the header.
 */
#pragma once

// Small unit and projectile templates for scene tests: a one-box skinned model with
// the unit controller (idle, walk, attack with its "AttackEvent" hit moment, death)
// and the "Unit" shader, carrying the components the game's templates carry.

#include <memory>
#include <string>

#include "engine/core/Prefab.h"
#include "engine/core/Scene.h"
#include "engine/render/Animation.h"
#include "engine/render/Material.h"
#include "engine/render/MeshBuilder.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/ParticleSystem.h"
#include "presentation/AnimationProxy.h"
#include "presentation/Missle.h"
#include "presentation/UnitVisual.h"

namespace testkit {

struct ModelKit {
    std::shared_ptr<engine::Skeleton> Skeleton;
    std::shared_ptr<engine::Mesh> Mesh;
    std::shared_ptr<engine::AnimatorController> Controller;
    std::shared_ptr<engine::Material> Material;
    // Both values are read while MakeModelKit builds the attack clip, so changing them in a
    // finished kit does not move the event. HitTime has to stay within AttackLength; here the hit
    // comes at 0.2 of 0.5, two fifths of the way through.
    float AttackLength = 0.5f;
    float HitTime = 0.2f;
};

inline ModelKit MakeModelKit() {
    ModelKit kit;
    kit.Skeleton = std::make_shared<engine::Skeleton>();
    // A parent of -1 marks a bone without a parent. The returned index ties the box below to this
    // bone, so the mesh and the skeleton must come from the same kit.
    const int root = kit.Skeleton->AddBone("root", -1, engine::Vec3(0.0f));
    engine::MeshBuilder b;
    b.AddBox(engine::Vec3(0.0f, 0.9f, 0.0f), engine::Vec3(0.8f, 1.8f, 0.6f),
             engine::Color(0.8f, 0.8f, 0.8f, 1.0f), root);
    kit.Mesh = b.Build();
    auto idle = std::make_shared<engine::AnimationClip>("idle", 1.0f, true);
    auto walk = std::make_shared<engine::AnimationClip>("walk", 0.6f, true);
    auto attack = std::make_shared<engine::AnimationClip>("attack", kit.AttackLength, true);
    // Added before the controller is made, so the clip it receives already carries the hit moment.
    attack->AddEvent(kit.HitTime, "AttackEvent");
    auto death = std::make_shared<engine::AnimationClip>("death", 0.5f, false);
    kit.Controller = engine::AnimatorController::MakeUnitController(idle, walk, attack, death);
    kit.Material = engine::Material::Create("Unit");
    return kit;
}

// Root "name" with the UnitVisual; child "Model" with the skinned mesh, the animator and
// the AnimationProxy; child "Muzzle" (ranged kinds: MisslePoint) and child "Hit" with a
// particle effect (area kinds: HitParticles).
inline engine::Prefab MakeUnitPrefab(const ModelKit& kit, const std::string& name,
                                     AttackAnimationType type = AttackAnimationType::Mele) {
    // Everything is captured by value because the function runs after this call has returned. The
    // copied kit also keeps the shared assets alive as long as the prefab exists.
    return engine::Prefab{
        name, [kit, name, type](engine::Scene& scene, engine::GameObject* parent) {
            engine::GameObject* root = scene.CreateObject(name, parent);
            auto* visual = root->AddComponent<UnitVisual>();
            visual->AttackAnimationType = type;
            engine::GameObject* model = scene.CreateObject("Model", root);
            model->AddComponent<engine::SkinnedMeshRenderer>(kit.Mesh, kit.Material, kit.Skeleton);
            model->AddComponent<engine::Animator>(kit.Skeleton, kit.Controller);
            // The proxy sits on the same object as the animator, while the UnitVisual is on the
            // root, so the link between them has to be set by hand.
            model->AddComponent<AnimationProxy>()->UnitVisual = visual;
            if (type == AttackAnimationType::Range) {
                engine::GameObject* muzzle = scene.CreateObject("Muzzle", root);
                // Relative to the root, so the muzzle moves and turns with the unit.
                muzzle->GetTransform().SetLocalPosition(engine::Vec3(0.0f, 1.5f, 0.3f));
                visual->MisslePoint = muzzle;
            }
            // The hit effect exists only for this kind. For the others HitParticles is not
            // assigned here, just as MisslePoint is assigned only for the ranged kind.
            if (type == AttackAnimationType::Mass) {
                engine::GameObject* hit = scene.CreateObject("Hit", root);
                auto* ps = hit->AddComponent<engine::ParticleSystem>();
                ps->Bursts.push_back({0.0f, 12});
                visual->HitParticles = ps;
            }
            return root;
        }};
}

// A projectile with a trail.
inline engine::Prefab MakeMisslePrefab(float flyTime = 0.3f,
                                       engine::Vec3 toOffset = engine::Vec3(0.0f, 1.0f, 0.0f)) {
    return engine::Prefab{"Arrow",
                          [flyTime, toOffset](engine::Scene& scene, engine::GameObject* parent) {
                              engine::GameObject* root = scene.CreateObject("Arrow", parent);
                              // A child of the projectile, so the trail travels along with it.
                              engine::GameObject* trail = scene.CreateObject("Trail", root);
                              auto* ps = trail->AddComponent<engine::ParticleSystem>();
                              ps->RateOverDistance = 8.0f;
                              auto* missle = root->AddComponent<Missle>();
                              // Both values are set after AddComponent returns, so the constructor
                              // of the component cannot see them yet.
                              missle->FlyTime = flyTime;
                              missle->ToOffset = toOffset;
                              return root;
                          }};
}

}  // namespace testkit
