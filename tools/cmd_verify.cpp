// throng-tool verify: the score server's check of an uploaded replay, run locally.

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ToolCommand.h"
#include "engine/core/RegularFile.h"
#include "scores/ReplayCheck.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "simulation/UnitPosition.h"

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
                       "tuning asset (default: " + sim::GameDataPath().string() + ")");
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
                const sim::GameData data = sim::LoadGameData(
                    args->Data.empty() ? sim::GameDataPath() : std::filesystem::path(args->Data));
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

}  // namespace
