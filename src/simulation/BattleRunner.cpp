/*
 * Plays battles without a screen by computing stick input, giving it to the worlds and advancing
 * the engine one frame at a time. The solo run feeds one world from the bot, reports its state
 * through a callback and can record a replay. The lockstep run builds one shared step from both
 * worlds, gives it to both and compares their state hashes after the frame. In both runs the input
 * must be set before the frame that uses it, and the worlds are stopped before they are deleted.
 */
#include "simulation/BattleRunner.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/Engine.h"
#include "simulation/Replay.h"
#include "simulation/World.h"

namespace sim {

namespace {

constexpr float FrameTime = 1.0f / 60.0f;

// Cycles the engine until the world's tick routine has ended (at most a few frames).
void WaitUntilStopped(engine::Engine& eng, const World& world) {
    // The cap of 8 keeps a world that does not stop from hanging the run. These frames do not
    // count as ticks of the battle.
    for (int i = 0; i < 8 && world.IsWorking(); ++i) {
        eng.Frame(FrameTime);
    }
}

}  // namespace

float BotViewRange(const Player& squad) {
    // The clamp keeps the result between 8 (UnitRange up to 7.5) and 22 (UnitRange from 25 up). A
    // UnitRange of 12.5 gives 5 * 2 + 2 = 12.
    return std::clamp(squad.UnitRange / 2.5f, 3.0f, 10.0f) * 2.0f + 2.0f;
}

sim::CamRect BotCameraRect(Vec2 centre, float viewRange) {
    // The margin is 2 on three sides and 7 toward larger y: centre (0, 0) with view 8 gives x from
    // -10 to 10 and y from -10 to 15.
    return sim::CamRect{centre.x - viewRange - 2.0f, centre.x + viewRange + 2.0f,
                        centre.y - viewRange - 2.0f, centre.y + viewRange + 7.0f};
}

// Scans for the closest living, non-empty computer squad; on equal distances the earlier one in
// the list stays. The stick rests when there is no such squad, or when the distance is below both
// squads' UnitRange plus UnitViewRange: with 4, 5 and 6 the bot stops pushing under 15.
PlayerInput BotInput(const World& world, const Player& squad) {
    const Player* nearest = nullptr;
    float best = 0.0f;
    for (const auto& p : world.Players()) {
        if (!p->IsAi() || p->Units.empty() || !p->IsAlive) {
            continue;
        }
        const float d = engine::Magnitude(p->AveragePosition - squad.AveragePosition);
        if (nearest == nullptr || d < best) {
            nearest = p.get();
            best = d;
        }
    }
    const float view = BotViewRange(squad);
    if (nearest == nullptr ||
        best < squad.UnitRange + nearest->UnitRange + world.GameData().UnitViewRange) {
        return PlayerInput(Vec2(0.0f, 0.0f), view);
    }
    return PlayerInput(engine::Normalized(nearest->AveragePosition - squad.AveragePosition), view);
}

void RunSoloBattle(engine::Engine& eng, const GameData& data, int ticks, std::uint64_t seed,
                   int every, const std::function<void(const BattleLine&)>& line,
                   GameFrame* lastFrame, const std::filesystem::path& recordTo) {
    World* world = World::MakeWorld(data, Vec2(0.0f, 0.0f), false, 1, seed);
    std::unique_ptr<ReplayWriter> recorder;
    if (!recordTo.empty()) {
        ReplayHeader header;
        header.AssetFingerprint = GameDataFingerprint(data);
        header.Seed = seed;
        recorder = std::make_unique<ReplayWriter>(recordTo, header);
        world->Recorder = recorder.get();
    }
    world->StartSolo();
    GameFrame frame;
    for (int tick = 1; tick <= ticks; ++tick) {
        const Player& human = *world->RealPlayers()[0];
        const PlayerInput input = BotInput(*world, human);
        // The span points at the local `input`, which lives until the end of this pass and so
        // outlasts the frame below.
        world->SetInput(std::span<const PlayerInput>(&input, 1),
                        BotCameraRect(human.AveragePosition, input.ViewRange()));
        eng.Frame(FrameTime);
        const bool fresh = world->GetFrame(frame);
        if (fresh && lastFrame != nullptr) {
            *lastFrame = frame;
        }
        if (fresh && frame.GameFinished) {
            WaitUntilStopped(eng, *world);
            // Reported before StartAgain, so the line holds the state of the lost game.
            line(BattleLine{tick, world->Units().size(), world->Score, world->StateHash(), true});
            world->StartAgain();
        }
        // An `every` of 0 or less turns the periodic lines off and keeps the modulo from dividing
        // by zero. A loss on such a tick gives two lines with the same number, the second taken
        // after StartAgain.
        if (every > 0 && tick % every == 0) {
            line(BattleLine{tick, world->Units().size(), world->Score, world->StateHash(), false});
        }
    }
    if (recorder) {
        // Close reads the world, so it comes before Stop and DelWorld. The pointer is then cleared
        // so that the last frame does not reach a closed writer.
        recorder->Close(*world);
        world->Recorder = nullptr;
    }
    world->Stop();
    world->DelWorld();
    eng.Frame(FrameTime);
}

namespace {

// One player's stick as the lockstep run drives it: spells of bot play, rest, or a
// fixed random direction.
struct StickScript {
    int Mode = 0;
    int Left = 0;
    Vec2 Direction{0.0f, 0.0f};

    Vec2 Next(SeededRandom& gen, const World& own, const Player& squad) {
        if (Left <= 0) {
            Mode = gen.Next(3);
            Left = gen.Next(40, 200);
            // Two statements fix the order of the two draws, which C++ leaves open between
            // function arguments. The direction is drawn in every mode, though only the last one
            // uses it.
            const float x = static_cast<float>(gen.NextDouble()) - 0.5f;
            const float y = static_cast<float>(gen.NextDouble()) - 0.5f;
            Direction = engine::Normalized(Vec2(x, y));
        }
        // A spell of 40 covers this call and the next 39.
        --Left;
        switch (Mode) {
            case 0:
                return BotInput(own, squad).Input();
            case 1:
                return Vec2(0.0f, 0.0f);
            default:
                return Direction;
        }
    }
};

struct CoopPair {
    World* Devices[2] = {nullptr, nullptr};

    void Make(const GameData& data) {
        // Any start point will do: a two-player world always starts around (0, 0).
        Devices[0] = World::MakeWorld(data, Vec2(50.0f, 50.0f), false, 2);
        Devices[1] = World::MakeWorld(data, Vec2(-7.0f, 3.0f), false, 2);
        for (int i = 0; i < 2; ++i) {
            Devices[i]->ObservePlayer = i;
            Devices[i]->StartCoop();
        }
    }
    void Discard() {
        for (World*& w : Devices) {
            w->Stop();
            w->DelWorld();
            w = nullptr;
        }
    }
};

}  // namespace

LockstepResult RunLockstep(engine::Engine& eng, const GameData& data, int steps,
                           std::uint64_t inputSeed,
                           const std::function<void(int, const LockstepResult&)>& progress) {
    LockstepResult result;
    SeededRandom gen(inputSeed);
    StickScript sticks[2];
    CoopPair pair;
    pair.Make(data);
    for (int step = 1; step <= steps; ++step) {
        CoopInput c;
        c.Inputs.resize(2);
        // Both sticks are settled before either world receives the step, so the two worlds get
        // identical inputs.
        for (int i = 0; i < 2; ++i) {
            const World& own = *pair.Devices[i];
            const Player& squad = *own.RealPlayers()[static_cast<std::size_t>(i)];
            const Vec2 stick = sticks[i].Next(gen, own, squad);
            c.Inputs[static_cast<std::size_t>(i)] = PlayerInput(stick, BotViewRange(squad));
        }
        // A draw of 0 out of 250 makes a step of zero time, so the run also covers steps in which
        // no time passes. Otherwise a draw of 0.5 gives 0.02 s.
        c.DeltaTime =
            gen.Next(250) == 0 ? 0.0f : 0.015f + 0.01f * static_cast<float>(gen.NextDouble());
        for (int i = 0; i < 2; ++i) {
            World& device = *pair.Devices[i];
            CoopInput mine = c;
            const Player& local = *device.RealPlayers()[static_cast<std::size_t>(i)];
            // The camera rectangle is the one part of the step that differs between the devices;
            // it must not affect the hashed state, or the comparison below fails.
            mine.CameraRect = BotCameraRect(local.AveragePosition, BotViewRange(local));
            device.AddCoopInput(std::move(mine));
        }
        eng.Frame(FrameTime);
        result.Steps = step;
        result.HashA = pair.Devices[0]->StateHash();
        result.HashB = pair.Devices[1]->StateHash();
        if (result.HashA != result.HashB) {
            result.FirstDifference = step;
            if (progress) {
                progress(step, result);
            }
            break;
        }
        if (progress) {
            progress(step, result);
        }
        // Reached only with equal hashes. The extra frame runs between dropping the old pair and
        // making the new one, and the sticks and the generator carry on into the next game.
        if (!pair.Devices[0]->IsWorking() && !pair.Devices[1]->IsWorking()) {
            pair.Discard();
            eng.Frame(FrameTime);
            pair.Make(data);
            ++result.Games;
        }
    }
    pair.Discard();
    eng.Frame(FrameTime);
    return result;
}

}  // namespace sim
