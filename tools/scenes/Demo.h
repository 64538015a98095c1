#pragma once

#include <memory>
#include <vector>

#include "content/UnitModels.h"
#include "engine/core/Scene.h"
#include "engine/render/Animation.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/ParticleSystem.h"

namespace throng::demo {

// The swordsman of the game's unit models, with an attack cycle of 0.9 s whose hit
// event "AttackEvent" falls at 0.55 s.
using FighterModel = content::UnitModel;
FighterModel MakeFighterModel();

// One fighter in the scene.
struct Fighter {
    engine::GameObject* Root = nullptr;
    engine::Animator* Animator = nullptr;
    engine::SkinnedMeshRenderer* Renderer = nullptr;
};
Fighter SpawnFighter(engine::Scene& scene, const FighterModel& model, const std::string& name,
                     engine::Vec3 position, float headingDeg, bool playerOwned);

// The demo scene: a rolling ground of nine tiles under a sun with shadows, a fighter
// walking a circle, two fighters at each other (hit bursts and damage flashes at the
// attack's hit moment), one that dies and stands up again, an archer whose shots
// leave a trail, and a small crowd of idle fighters.
struct DemoScene {
    engine::Camera* Camera = nullptr;
    engine::Light* Sun = nullptr;
    Fighter Walker;
    Fighter Attacker;
    Fighter Defender;
    Fighter Dier;
    Fighter Archer;
    std::vector<Fighter> Crowd;
    std::vector<engine::GameObject*> Tiles;
    engine::ParticleSystem* HitBurst = nullptr;
    engine::GameObject* Arrow = nullptr;
    // Hit events seen so far (the attacker's and the archer's).
    std::shared_ptr<int> Hits = std::make_shared<int>(0);
};
DemoScene BuildDemoScene(engine::Scene& scene);

// Ground height of the demo's rolling field.
float GroundHeight(float x, float z);

}  // namespace throng::demo
