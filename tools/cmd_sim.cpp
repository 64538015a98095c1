// Battle simulation commands: formation layouts, headless battles, the co-op lockstep
// check and the simulation benchmarks.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ToolCommand.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string DataOptionHelp() {
    return "tuning asset (default: " + engine::GameDataPath().string() + ")";
}

sim::GameData LoadData(const std::string& path) {
    return sim::LoadGameData(path.empty() ? engine::GameDataPath() : std::filesystem::path(path));
}

ToolRegistration layoutCmd(
    "layout", "Prints the formation layout for the given unit radii: one line 'x y' per radius",
    [](CLI::App& cmd) {
        auto radii = std::make_shared<std::vector<float>>();
        cmd.add_option("radii", *radii, "unit radii in squad order")->required();
        return [radii] {
            sim::UnitPosition::ParallelInit();
            sim::UnitPosition::WaitReady();
            const auto layout = sim::UnitPosition::GetPositions(*radii);
            for (const sim::Vec2& p : *layout) {
                fmt::print("{} {}\n", p.x, p.y);
            }
            return 0;
        };
    });

ToolRegistration battleCmd(
    "battle",
    "Runs a headless solo battle with a simple bot on the stick; every 1000 ticks prints "
    "'tick T units U score S hash H'",
    [](CLI::App& cmd) {
        struct Args {
            int Ticks = 10000;
            std::uint64_t Seed = sim::SeededRandom::DefaultSeed;
            std::string Data;
            std::string Record;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("--ticks", args->Ticks, "ticks to run (one per rendered frame)");
        cmd.add_option("--seed", args->Seed, "seed of the world's random source");
        cmd.add_option("--data", args->Data, DataOptionHelp());
        cmd.add_option("--record", args->Record, "also write the battle as a replay to this file");
        return [args] {
            const sim::GameData data = LoadData(args->Data);
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng(1.0f / 60.0f);
            sim::RunSoloBattle(
                eng.GetEngine(), data, args->Ticks, args->Seed, 1000,
                [](const sim::BattleLine& l) {
                    fmt::print("{}tick {} units {} score {} hash {:016x}\n", l.Lost ? "lost " : "",
                               l.Tick, l.Units, l.Score, l.Hash);
                },
                nullptr, args->Record);
            return 0;
        };
    });

ToolRegistration replayCmd(
    "replay",
    "Plays a replay headless and prints its ticks, continues, final score and state hash; "
    "exit 1 when the state differs from the recording",
    [](CLI::App& cmd) {
        struct Args {
            std::string File;
            std::string Data;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("FILE", args->File, "the replay")->required();
        cmd.add_option("--data", args->Data, DataOptionHelp());
        return [args] {
            const sim::ReplayFile replay = sim::ReplayFile::Read(args->File);
            const sim::GameData data = LoadData(args->Data);
            sim::UnitPosition::ParallelInit();
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng(1.0f / 60.0f);
            const auto t0 = Clock::now();
            const sim::ReplayResult r = sim::PlayReplay(eng.GetEngine(), data, replay);
            const double ms = MillisecondsSince(t0);
            fmt::print("ticks {} continues {} score {} hash {:016x}{}\n", r.Ticks, r.Continues,
                       r.Score, r.Hash,
                       replay.Truncated ? " (cut off: played to its last whole tick)" : "");
            std::fprintf(stderr, "replay: %d ticks in %.1f ms, %.0f ticks/s\n", r.Ticks, ms,
                         r.Ticks / (ms / 1000.0));
            if (r.FirstBadCheckpoint >= 0) {
                fmt::print("the state differs from the recording before tick {}\n",
                           r.FirstBadCheckpoint);
                return 1;
            }
            if (!r.MatchesEnd) {
                fmt::print("the final state differs from the recording\n");
                return 1;
            }
            fmt::print("{}\n",
                       replay.EndRecord ? "matches the recording" : "no final state recorded");
            return 0;
        };
    });

ToolRegistration frameCmd(
    "frame",
    "Runs the bot battle of 'battle' for T ticks and prints the units of the last frame, one "
    "per line: 'id mesh human x y rotation health target attacking' (after a header line)",
    [](CLI::App& cmd) {
        struct Args {
            int Ticks = 1000;
            std::uint64_t Seed = sim::SeededRandom::DefaultSeed;
            std::string Data;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("--ticks", args->Ticks, "ticks to run (one per rendered frame)")
            ->required()
            ->check(CLI::Range(1, 10000000));
        cmd.add_option("--seed", args->Seed, "seed of the world's random source");
        cmd.add_option("--data", args->Data, DataOptionHelp());
        return [args] {
            const sim::GameData data = LoadData(args->Data);
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng(1.0f / 60.0f);
            sim::GameFrame last;
            sim::RunSoloBattle(
                eng.GetEngine(), data, args->Ticks, args->Seed, 0, [](const sim::BattleLine&) {},
                &last);
            fmt::print("id mesh human x y rotation health target attacking\n");
            for (const sim::UnitData& u : last.Units) {
                fmt::print("{} {} {} {:.6g} {:.6g} {:.6g} {:.6g} {} {}\n", u.UnitId, u.MeshId,
                           u.PlayerOwned ? 1 : 0, u.Position.x, u.Position.y, u.Rotation, u.Health,
                           u.TargetId, u.AttackAnimation ? 1 : 0);
            }
            return 0;
        };
    });

ToolRegistration desyncCmd(
    "desync",
    "Replays the two devices' recordings of one co-op game side by side and names the first "
    "step and the first unit whose state differs; exit 1 when they differ",
    [](CLI::App& cmd) {
        struct Args {
            std::string A;
            std::string B;
            std::string Data;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("A", args->A, "one device's replay")->required();
        cmd.add_option("B", args->B, "the other device's replay")->required();
        cmd.add_option("--data", args->Data, DataOptionHelp());
        return [args] {
            const sim::ReplayFile a = sim::ReplayFile::Read(args->A);
            const sim::ReplayFile b = sim::ReplayFile::Read(args->B);
            const sim::GameData data = LoadData(args->Data);
            sim::UnitPosition::ParallelInit();
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng(1.0f / 60.0f);
            const sim::DesyncResult r = sim::FindDesync(eng.GetEngine(), data, a, b);
            if (r.FirstBadStep < 0) {
                // Both devices were fed the same steps: a desync seen in the game came
                // from the devices computing differently, not from what they received.
                fmt::print("identical for {} steps (the same steps give the same states here)\n",
                           r.Steps);
                return 0;
            }
            fmt::print("first difference after step {}", r.FirstBadStep);
            if (r.Difference) {
                const sim::StateDifference& d = *r.Difference;
                if (d.UnitId != 0) {
                    fmt::print(": unit {} {}: {} != {}", d.UnitId, d.Field, d.A, d.B);
                } else {
                    fmt::print(": {}: {} != {}", d.Field, d.A, d.B);
                }
            }
            fmt::print("\n");
            return 1;
        };
    });

ToolRegistration lockstepCmd(
    "lockstep",
    "Runs two co-op worlds on the same pseudo-random steps and compares their state hashes "
    "after every step",
    [](CLI::App& cmd) {
        struct Args {
            int Steps = 10000;
            std::string Data;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("--steps", args->Steps, "steps to run");
        cmd.add_option("--data", args->Data, DataOptionHelp());
        return [args] {
            const sim::GameData data = LoadData(args->Data);
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng(1.0f / 60.0f);
            const sim::LockstepResult r = sim::RunLockstep(
                eng.GetEngine(), data, args->Steps, 7,
                [](int step, const sim::LockstepResult& now) {
                    if (step % 10000 == 0) {
                        fmt::print("step {} games {} hash {:016x}\n", step, now.Games, now.HashA);
                    }
                });
            if (r.FirstDifference >= 0) {
                fmt::print("states differ after step {}: {:016x} != {:016x}\n", r.FirstDifference,
                           r.HashA, r.HashB);
                return 1;
            }
            fmt::print("identical after {} steps\n", r.Steps);
            return 0;
        };
    });

// A world holding about `units` living units: a human squad fighting at rest and the
// computer squads spawned around it, close enough to be in contact at once.
struct TickBench {
    sim::GameData Data;
    sim::World* World = nullptr;
    float View = 0.0f;

    std::size_t Living() const {
        std::size_t n = 0;
        for (const auto& u : World->Units()) {
            n += u->IsAlive() ? 1 : 0;
        }
        return n;
    }

    void Make(const sim::GameData& base, int humans) {
        Data = base;
        Data.StartUnitCount = humans;
        // The human squad keeps its size: risen squads are cut back to it.
        Data.LimitUnits = true;
        Data.DamageUnitCount = humans;
        Data.MaxDamageUnitCount = std::max(humans / 2, 1);
        World = sim::World::MakeWorld(Data, sim::Vec2(0.0f, 0.0f), false, 1);
        const sim::Player& human = *World->RealPlayers()[0];
        // Spawns land 1.1 to 1.3 view ranges out: a view range of the squad's own
        // radius puts them at its edge.
        float radius = 0.0f;
        for (const sim::Unit* u : human.Units) {
            radius = std::max(radius, engine::Magnitude(u->Position()));
        }
        View = radius + 1.0f;
        Tick();
    }

    void Tick() {
        const sim::Player& human = *World->RealPlayers()[0];
        if (human.Units.empty()) {
            // The squad was wiped out: continue as the game does after a rewarded ad,
            // so the battle goes on at about the same size. Ticks stay driven by hand.
            World->StartAgain();
            World->Stop();
        }
        const sim::PlayerInput input(sim::Vec2(0.0f, 0.0f), View);
        World->SetInput(std::span<const sim::PlayerInput>(&input, 1),
                        sim::BotCameraRect(human.AveragePosition, View));
        World->WUpdate(1.0f / 60.0f);
    }
};

// Builds the bench world whose squad size puts about `units` living units on the field
// after `warmup` ticks: each round scales the human squad by target / living. The
// rounds are deterministic, so the same arguments always give the same world.
void MakeCalibrated(TickBench& bench, engine::HeadlessEngine& eng, const sim::GameData& base,
                    int units, int warmup, int rounds) {
    int humans = std::max(units / 9, 5);
    for (int round = 0;; ++round) {
        bench.Make(base, humans);
        for (int i = 0; i < warmup; ++i) {
            bench.Tick();
        }
        const std::size_t living = bench.Living();
        if (round + 1 == rounds) {
            return;
        }
        humans =
            std::max(5, static_cast<int>(static_cast<double>(humans) * units /
                                         static_cast<double>(std::max<std::size_t>(living, 1))));
        bench.World->DelWorld();
        eng.Step(1);
    }
}

ToolRegistration benchTickCmd(
    "bench-tick",
    "Times the simulation tick in a battle of about N living units in contact; prints "
    "'ms_per_tick: X' last",
    [](CLI::App& cmd) {
        struct Args {
            int Units = 5000;
            int Ticks = 500;
            int Warmup = 100;
            bool Frames = false;
            std::string Data;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("--units", args->Units, "living units to aim for");
        cmd.add_flag("--frames", args->Frames,
                     "take the frame after every tick, as the game does (timed with the tick)");

        cmd.add_option("--ticks", args->Ticks, "timed ticks");
        cmd.add_option("--warmup", args->Warmup, "ticks before timing");
        cmd.add_option("--data", args->Data, DataOptionHelp());
        return [args] {
            const sim::GameData base = LoadData(args->Data);
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng(1.0f / 60.0f);
            TickBench bench;
            MakeCalibrated(bench, eng, base, args->Units, args->Warmup, 3);
            std::vector<double> times;
            std::size_t livingSum = 0;
            const std::size_t humansBefore = bench.World->RealPlayers()[0]->Units.size();
            sim::GameFrame frame;
            for (int i = 0; i < args->Ticks; ++i) {
                const auto t0 = Clock::now();
                bench.Tick();
                if (args->Frames) {
                    bench.World->GetFrame(frame);
                }
                times.push_back(MillisecondsSince(t0));
                livingSum += bench.Living();
            }
            double total = 0.0;
            for (const double t : times) {
                total += t;
            }
            std::sort(times.begin(), times.end());
            fmt::print("human_units_start: {}\n", humansBefore);
            fmt::print("human_units_end: {}\n", bench.World->RealPlayers()[0]->Units.size());
            fmt::print("squads: {}\n", bench.World->Players().size());
            fmt::print("units_end: {} ({} living)\n", bench.World->Units().size(), bench.Living());
            fmt::print("living_units_avg: {:.0f}\n",
                       static_cast<double>(livingSum) / static_cast<double>(times.size()));
            fmt::print("ms_median: {:.3f}\n", times[times.size() / 2]);
            fmt::print("ms_max: {:.3f}\n", times.back());
            fmt::print("ms_per_tick: {:.3f}\n", total / static_cast<double>(times.size()));
            return 0;
        };
    });

// One timed stretch of a bench world: the mean tick time and the mean living units.
struct TimedRun {
    double MsPerTick = 0.0;
    double Living = 0.0;
    std::uint64_t Hash = 0;  // the state after the stretch
};

TimedRun RunFresh(engine::HeadlessEngine& eng, const sim::GameData& base, int humans, int warmup,
                  int ticks) {
    TickBench bench;
    bench.Make(base, humans);
    for (int i = 0; i < warmup; ++i) {
        bench.Tick();
    }
    std::size_t livingSum = 0;
    double total = 0.0;
    for (int i = 0; i < ticks; ++i) {
        const auto t0 = Clock::now();
        bench.Tick();
        total += MillisecondsSince(t0);
        livingSum += bench.Living();
    }
    TimedRun run;
    run.MsPerTick = total / static_cast<double>(std::max(ticks, 1));
    run.Living = static_cast<double>(livingSum) / static_cast<double>(std::max(ticks, 1));
    run.Hash = bench.World->StateHash();
    bench.World->DelWorld();
    eng.Step(1);
    return run;
}

ToolRegistration benchTickCurveCmd(
    "bench-tick-curve",
    "Times the simulation tick at several battle sizes (the bench-tick battle); one line per "
    "size: 'units N living L ms_per_tick X us_per_unit Y hash H' (L the mean living units "
    "while timed, X the least mean over the repeats, H the state after the timed ticks), then "
    "'growth: G' (cost per living unit, largest size over smallest)",
    [](CLI::App& cmd) {
        struct Args {
            std::vector<int> Sizes{1000, 2000, 5000, 10000, 20000};
            int Ticks = 500;
            int Warmup = 100;
            int Repeat = 3;
            int Rounds = 5;
            std::string Data;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("--sizes", args->Sizes, "mean living units to aim for, one run per size")
            ->delimiter(',');
        cmd.add_option("--ticks", args->Ticks, "timed ticks per run");
        cmd.add_option("--warmup", args->Warmup, "ticks before timing");
        cmd.add_option("--repeat", args->Repeat,
                       "timed runs per size from the same start (the least mean counts)");
        cmd.add_option("--rounds", args->Rounds, "most runs that size the squad before timing");
        cmd.add_option("--data", args->Data, DataOptionHelp());
        return [args] {
            const sim::GameData base = LoadData(args->Data);
            sim::UnitPosition::WaitReady();
            engine::HeadlessEngine eng(1.0f / 60.0f);
            const int ticks = std::max(args->Ticks, 1);
            double firstCost = 0.0;
            double lastCost = 0.0;
            for (const int size : args->Sizes) {
                // Size the human squad so that the mean living count of the timed ticks
                // comes near the target. The runs are deterministic: every repeat runs
                // the very same ticks, so only the timing differs between them.
                // The battle reacts unevenly to the squad's size, so the round that came
                // nearest is kept; within 5 % of the target is near enough.
                int humans = std::max(size / 9, 5);
                int chosen = humans;
                double miss = -1.0;
                for (int round = 0; round < args->Rounds; ++round) {
                    const TimedRun probe = RunFresh(eng, base, humans, args->Warmup, ticks);
                    const double off = std::abs(probe.Living - size) / size;
                    if (miss < 0.0 || off < miss) {
                        miss = off;
                        chosen = humans;
                    }
                    if (off <= 0.05) {
                        break;
                    }
                    humans = std::max(5, static_cast<int>(static_cast<double>(humans) * size /
                                                          std::max(probe.Living, 1.0)));
                }
                humans = chosen;
                TimedRun best;
                for (int r = 0; r < std::max(args->Repeat, 1); ++r) {
                    const TimedRun run = RunFresh(eng, base, humans, args->Warmup, ticks);
                    if (r == 0 || run.MsPerTick < best.MsPerTick) {
                        best = run;
                    }
                }
                const double cost = best.MsPerTick * 1000.0 / std::max(best.Living, 1.0);
                if (firstCost == 0.0) {
                    firstCost = cost;
                }
                lastCost = cost;
                fmt::print(
                    "units {} living {:.0f} ms_per_tick {:.3f} us_per_unit {:.3f} hash {:016x}\n",
                    size, best.Living, best.MsPerTick, cost, best.Hash);
                std::fflush(stdout);
            }
            fmt::print("growth: {:.2f}\n", firstCost > 0.0 ? lastCost / firstCost : 0.0);
            return 0;
        };
    });

ToolRegistration benchLayoutCmd(
    "bench-layout",
    "Times one formation layout of N units (radius 0.5, or a mix of four radii); prints "
    "'ms: X' last",
    [](CLI::App& cmd) {
        struct Args {
            int Units = 1000;
            bool Mixed = false;
            int Repeat = 5;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("--units", args->Units, "units in the squad");
        cmd.add_flag("--mixed", args->Mixed, "radii 0.45, 0.5, 0.6 and 0.7 instead of all 0.5");
        cmd.add_option("--repeat", args->Repeat, "layouts to time (the median is printed)");
        return [args] {
            auto t0 = Clock::now();
            const std::vector<sim::Vec2> table = sim::UnitPosition::BuildCandidates();
            fmt::print("table_points: {}\n", table.size());
            fmt::print("table_build_ms: {:.1f}\n", MillisecondsSince(t0));
            t0 = Clock::now();
            sim::UnitPosition::ParallelInit();
            sim::UnitPosition::WaitReady();
            fmt::print("table_on_worker_ms: {:.1f}\n", MillisecondsSince(t0));

            std::vector<float> radii(static_cast<std::size_t>(std::max(args->Units, 1)), 0.5f);
            if (args->Mixed) {
                const float kinds[4] = {0.7f, 0.6f, 0.5f, 0.45f};
                for (std::size_t i = 0; i < radii.size(); ++i) {
                    radii[i] = kinds[i % 4];
                }
                // A squad asks with its units sorted, largest radius first.
                std::sort(radii.begin(), radii.end(), std::greater<float>());
            }
            std::vector<double> times;
            for (int i = 0; i < std::max(args->Repeat, 1); ++i) {
                t0 = Clock::now();
                const auto layout = sim::UnitPosition::ComputeLayout(radii);
                times.push_back(MillisecondsSince(t0));
            }
            std::sort(times.begin(), times.end());
            fmt::print("ms: {:.3f}\n", times[times.size() / 2]);
            return 0;
        };
    });

}  // namespace
