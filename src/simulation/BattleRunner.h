#pragma once

// Headless drivers of whole battles, shared by throng-tool and the tests: a simple
// stick bot, a solo battle run through the world's own tick routine, and two co-op
// worlds run in lockstep on the same relayed steps. They step the engine they are
// given frame by frame; nothing here renders.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "simulation/Records.h"
#include "simulation/SeededRandom.h"

namespace engine {
class Engine;
}

namespace sim {

class Player;
class World;

// The view radius a camera framing this squad would report: it zooms out as the
// squad spreads.
float BotViewRange(const Player& squad);
// A camera rectangle around `centre` for that view radius.
sim::CamRect BotCameraRect(Vec2 centre, float viewRange);
// The bot's stick: at rest (fight) while a living computer squad is near, otherwise
// full push toward the nearest one.
PlayerInput BotInput(const World& world, const Player& squad);

struct BattleLine {
    int Tick = 0;
    std::size_t Units = 0;
    float Score = 0.0f;
    std::uint64_t Hash = 0;
    bool Lost = false;  // the line reports a lost game (then continued)
};

// A solo battle of `ticks` rendered frames (one tick each) with the bot on the stick.
// `line` is called every `every` ticks and whenever the game is lost; a lost game is
// continued at once (StartAgain). `lastFrame` (optional) receives the last frame the
// world handed out. With `recordTo` set, the battle is also written there as a replay.
void RunSoloBattle(engine::Engine& eng, const GameData& data, int ticks, std::uint64_t seed,
                   int every, const std::function<void(const BattleLine&)>& line,
                   GameFrame* lastFrame = nullptr, const std::filesystem::path& recordTo = {});

struct LockstepResult {
    int Steps = 0;             // steps run
    int FirstDifference = -1;  // the first step after which the hashes differ; -1 none
    int Games = 1;             // games played (a new pair of worlds after each loss)
    std::uint64_t HashA = 0;
    std::uint64_t HashB = 0;
};

// Two co-op worlds made alike (MakeWorld(data, some point, false, 2)), each observing
// its own player, fed the same pseudo-random steps (sticks, view ranges and time steps
// from `inputSeed`; each player's stick comes from its own device's world). The hashes
// are compared after every step; the run stops at the first difference. When a game
// ends, both worlds are replaced by new ones. `progress` (optional) is called after
// every step.
LockstepResult RunLockstep(
    engine::Engine& eng, const GameData& data, int steps, std::uint64_t inputSeed = 7,
    const std::function<void(int step, const LockstepResult&)>& progress = nullptr);

}  // namespace sim
