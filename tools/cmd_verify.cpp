// throng-tool verify: the score server's check of an uploaded replay, run locally.

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ToolCommand.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/RegularFile.h"
#include "engine/platform/AssetsDir.h"
#include "scores/ReplayCheck.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

namespace {

ToolRegistration verifyCmd(
    "verify",
    "Checks a solo game's replay as the score server does before it marks a best verified "
    "(file, asset, solo, time steps, continues, then the game run again); prints the verdict, "
    "exit 0 when verified and 1 when refused",
    [](CLI::App& cmd) {
        struct Args {
            std::string File;
            std::string Data;
            int TickBudget = 0;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("FILE", args->File, "the replay")->required();
        cmd.add_option("--data", args->Data,
                       "tuning asset (default: " + engine::GameDataPath().string() + ")");
        cmd.add_option("--tick-budget", args->TickBudget,
                       "ticks a replay may run (0: the reader's bound)")
            ->check(CLI::NonNegativeNumber);
        return [args] {
            std::string bytes;
            scores_check::CheckResult r;
            try {
                // One byte over the cap is read, so that a larger file is refused as such.
                bytes = engine::ReadRegularFile(args->File, sim::ReplayFile::MaxFileBytes + 1);
            } catch (const engine::FileReadError& e) {
                if (e.Reason().rfind("larger than", 0) != 0) {
                    throw;
                }
                r.Outcome = scores_check::Verdict::TooLarge;
                r.Detail = e.Reason();
            }
            if (r.Detail.empty()) {
                const sim::GameData data =
                    sim::LoadGameData(args->Data.empty() ? engine::GameDataPath()
                                                         : std::filesystem::path(args->Data));
                sim::UnitPosition::ParallelInit();
                sim::UnitPosition::WaitReady();
                scores_check::CheckOptions options;
                options.TickBudget = args->TickBudget;
                r = scores_check::CheckReplay(
                    std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                    data, options);
            }
            if (r.Verified()) {
                fmt::print("verified: score {} in {} ticks, {} continues, hash {:016x}\n", r.Score,
                           r.Ticks, r.Continues, r.Hash);
                std::fprintf(stderr, "verify: %d ticks in %.3f s, %.0f ticks/s\n", r.Ticks,
                             r.Seconds, r.Seconds > 0 ? r.Ticks / r.Seconds : 0.0);
                return 0;
            }
            fmt::print("refused: {} ({}): {}\n", scores_check::VerdictText(r.Outcome),
                       scores_check::VerdictKey(r.Outcome), r.Detail);
            return 1;
        };
    });

// A solo game as the game records it (one continue after the first loss), with a bot
// on the stick: material for the verification figures.
ToolRegistration recordSoloCmd(
    "record-solo",
    "Records a solo game with a bot on the stick as the game records it (time step 1/60 s, "
    "one continue after the first loss) and prints its ticks, score and file size",
    [](CLI::App& cmd) {
        struct Args {
            std::string File;
            std::string Data;
            int Ticks = 36000;
            bool March = false;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("FILE", args->File, "the replay to write")->required();
        cmd.add_option("--ticks", args->Ticks, "ticks at most")->check(CLI::Range(1, 480000));
        cmd.add_flag("--march", args->March,
                     "fight only when the squad is at least as strong as the nearest enemy, else "
                     "march away from it");
        cmd.add_option("--data", args->Data,
                       "tuning asset (default: " + engine::GameDataPath().string() + ")");
        return [args] {
            const sim::GameData data = sim::LoadGameData(
                args->Data.empty() ? engine::GameDataPath() : std::filesystem::path(args->Data));
            sim::UnitPosition::ParallelInit();
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng;
            sim::World* world = sim::World::MakeWorld(data, sim::Vec2(0.0f, 0.0f), false, 1);
            sim::ReplayHeader header;
            header.AssetFingerprint = sim::GameDataFingerprint(data);
            header.Seed = sim::SeededRandom::DefaultSeed;
            sim::ReplayWriter writer(args->File, header);
            world->Recorder = &writer;
            world->ExternalTicks = true;
            world->StartSolo();
            bool continued = false;
            int ticks = 0;
            for (; ticks < args->Ticks; ++ticks) {
                if (!world->IsWorking()) {
                    if (continued) {
                        break;
                    }
                    continued = true;
                    world->StartAgain();
                }
                const sim::Player& human = *world->RealPlayers()[0];
                sim::PlayerInput input = sim::BotInput(*world, human);
                if (args->March) {
                    // Away from the nearest stronger squad, toward a weaker one.
                    const sim::Player* nearest = nullptr;
                    float best = 0.0f;
                    for (const auto& p : world->Players()) {
                        if (!p->IsAi() || p->Units.empty()) {
                            continue;
                        }
                        const float d =
                            engine::Magnitude(p->AveragePosition - human.AveragePosition);
                        if (nearest == nullptr || d < best) {
                            nearest = p.get();
                            best = d;
                        }
                    }
                    if (nearest != nullptr && nearest->Units.size() > human.Units.size() &&
                        best < 3.0f * data.UnitViewRange) {
                        input = sim::PlayerInput(
                            engine::Normalized(human.AveragePosition - nearest->AveragePosition),
                            input.ViewRange());
                    }
                }
                world->ExternalTick(std::span<const sim::PlayerInput>(&input, 1),
                                    sim::BotCameraRect(human.AveragePosition, input.ViewRange()),
                                    1.0f / 60.0f);
            }
            writer.Close(*world);
            world->Recorder = nullptr;
            fmt::print("ticks {} continued {} score {} bytes {}\n", ticks, continued ? 1 : 0,
                       world->Score, writer.BytesWritten());
            world->Stop();
            world->DelWorld();
            eng.Step();
            return 0;
        };
    });

}  // namespace
