#pragma once

// The game's own shaders and materials.
//
// "Unit" (the unit models; it replaces the engine's built-in shader of that name):
//   _PlayerOwned    1 for the human side, 0 for the computer side: the parts whose
//                   vertex colour alpha is below 0.5 take _PlayerColor or _EnemyColor
//                   (their rgb is the brightness of the team colour).
//   _Health         health fraction (1 full, <= 0 dead, may exceed 1): a bar over the
//                   head of the wounded (hidden at full health and once dead), from
//                   green through yellow to red; the dead turn grey and dark.
//   _DamageReceived 1 just hit, fading to 0: the model flashes white.
//   The health bar is geometry of the unit mesh (AppendHealthBar) that the vertex
//   stage turns to face the camera; it casts no shadow.
//
// "Ground" (the terrain tiles; likewise): the vertex colour's red channel is the
// unscaled ground height (about 0 low, 1 high) and picks the colour from low
// meadow to dry hilltop; the texture coordinates are world coordinates and carry
// patches of grass. _NormalScale undoes the flattening of tile normals that are
// computed from the unscaled height (the terrain's height scale; 1 for meshes
// whose normals are already those of the drawn surface).

#include <memory>

#include "engine/render/Material.h"
#include "engine/render/Shader.h"

namespace content {

// Second texture coordinate that marks the health bar's parts.
inline constexpr float HealthBarFillUv = 10.0f;
inline constexpr float HealthBarBackUv = 11.0f;

std::shared_ptr<const engine::Shader> UnitShader();
std::shared_ptr<const engine::Shader> GroundShader();

// New materials of those shaders with the game's colours.
std::shared_ptr<engine::Material> MakeUnitMaterial();
std::shared_ptr<engine::Material> MakeGroundMaterial(float normalScale);

}  // namespace content
