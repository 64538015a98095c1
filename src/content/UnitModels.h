#pragma once

// The procedural low-poly unit models: one skeleton per kind (root, hips, chest,
// head, arms, legs), one rigidly skinned mesh with a health bar over the head, and
// the four clips of the unit animator (idle, walk, attack with its hit events, death
// that holds its last pose).
//
// The attack clip is one attack cycle of the simulation: it loops while the unit's
// "Attack" switch stays on, and raises the event "AttackEvent" at every blow of the
// cycle, so that the blow a player sees lands when the simulation strikes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/Animation.h"
#include "engine/render/Material.h"
#include "engine/render/Mesh.h"

namespace content {

// Name of the animation event at each blow of the attack clip.
inline constexpr const char* AttackEventName = "AttackEvent";

enum class UnitKind {
    Swordsman,  // sword and shield, one blow per cycle
    Archer,     // bow; the blow is the release of an arrow
    Brute,      // huge club, an area smash on the ground in front of it
    Knight,     // armoured, a greatsword combo of several blows per cycle
};

// One attack cycle: its length in seconds and the times of its blows within it.
struct AttackTiming {
    float Length = 1.0f;
    std::vector<float> HitTimes{0.5f};
};

// The timing of the simulation's attack cycle for a kind's phase durations: element
// 0 is the wind-up, element k >= 1 the pause after blow k. The cycle lasts their sum
// and the blows fall at the ends of elements 0 .. n-2. Fewer than two positive
// entries give a cycle without blows.
AttackTiming TimingFromDelays(const std::vector<float>& attackDelay);

struct UnitModel {
    UnitKind Kind = UnitKind::Swordsman;
    std::shared_ptr<engine::Skeleton> Skeleton;
    std::shared_ptr<engine::Mesh> Mesh;
    std::shared_ptr<engine::AnimatorController> Controller;
    // Shared by every copy; each unit takes its own copy for its shader inputs.
    std::shared_ptr<engine::Material> Material;
    AttackTiming Timing;
    // Scale of the model object (the mesh is authored at the common size).
    float Scale = 1.0f;
    // Model-space points: where an arrow leaves the bow at the release, and where an
    // area blow lands on the ground (before Scale).
    engine::Vec3 MisslePoint{0.0f, 1.4f, 0.5f};
    engine::Vec3 HitPoint{0.0f, 0.1f, 1.0f};
    // Top of the model (before Scale).
    float Height = 2.0f;
};

UnitModel MakeUnitModel(UnitKind kind, const AttackTiming& timing);

// The kind shown for a tuning-asset MeshId (1 swordsman, 2 archer, 3 brute,
// 4 knight); other ids show as swordsmen.
UnitKind KindForMeshId(std::int32_t meshId);
// A model is made for this MeshId (1 to 4).
bool HasModelFor(std::int32_t meshId);
const char* KindName(UnitKind kind);

// Height of the health bar's anchor above the model's root and its size in world
// units. The bar's vertices carry the marker HealthBarUv in their second texture
// coordinate (see UnitShader()).
inline constexpr float HealthBarWidth = 0.8f;
inline constexpr float HealthBarHeight = 0.11f;

// Appends the health bar (a dark back and a coloured fill, both faces) to a unit
// mesh, anchored `anchorHeight` above its root bone.
void AppendHealthBar(engine::Mesh& mesh, float anchorHeight);

}  // namespace content
