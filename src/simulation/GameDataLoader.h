#pragma once

// Loading the tuning asset (assets/game_data.json) into GameData, with validation:
// every problem is a GameDataError whose message names the file and the field.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "simulation/Records.h"

namespace sim {

class GameDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the loader accepts (assets/game_data.md lists the same): every value outside
// these bounds either breaks a rule of the game (no movement, no view, no wave, damage
// or power without end) or makes a battle too large to run.
struct GameDataBounds {
    static constexpr float MaxMoveSpeed = 100.0f;      // above 0
    static constexpr float MaxUnitViewRange = 100.0f;  // above 0
    static constexpr std::int32_t MaxStartUnitCount = 1000;
    static constexpr std::int32_t MaxEnemySquadCount = 100;     // 1 or more
    static constexpr std::int32_t MaxDamageUnitCount = 100000;  // both counts 1 or more
    static constexpr std::size_t MaxUnitKinds = 64;
    static constexpr float MaxHealth = 1.0e6f;       // above 0
    static constexpr float MaxAttackPower = 1.0e6f;  // above 0
    static constexpr float MaxAttackRange = 100.0f;  // 0 or more
    static constexpr float MaxAttackToss = 100.0f;   // 0 or more
    static constexpr float MaxUnitRadius = 10.0f;    // above 0
    static constexpr std::size_t MaxAttackPhases = 16;
    static constexpr float MaxAttackPhase = 60.0f;         // seconds, each 0 or more
    static constexpr float MinLargestAttackPhase = 0.01f;  // seconds
};

// Reads and validates the asset at `path`.
GameData LoadGameData(const std::filesystem::path& path);
// Parses and validates asset text; `source` names it in error messages.
GameData ParseGameData(const std::string& text, const std::string& source);

}  // namespace sim
