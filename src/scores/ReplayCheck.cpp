#include "scores/ReplayCheck.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "scores/ScoreClient.h"
#include "simulation/Replay.h"
#include "simulation/SeededRandom.h"
#include "simulation/World.h"

namespace scores_check {

static_assert(ScoreClient::MaxReplayBytes == sim::ReplayFile::MaxFileBytes,
              "the game uploads what the server reads");

namespace {

// No window, no input, no drawing: the world only needs a scene to live in.
class NoPlatform : public engine::IPlatform {
public:
    void PollEvents(engine::InputState&, engine::PlatformEvents&) override {}
    void Render(engine::Scene&) override {}
};

CheckResult Refuse(Verdict v, std::string detail) {
    CheckResult r;
    r.Outcome = v;
    r.Detail = std::move(detail);
    return r;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

const char* VerdictKey(Verdict v) {
    switch (v) {
        case Verdict::Verified:
            return "verified";
        case Verdict::TooLarge:
            return "too_large";
        case Verdict::Damaged:
            return "damaged";
        case Verdict::OtherVersion:
            return "other_version";
        case Verdict::OtherAsset:
            return "other_asset";
        case Verdict::NotSolo:
            return "not_solo";
        case Verdict::NoEnd:
            return "no_end";
        case Verdict::TimeStepOutOfRange:
            return "time_step";
        case Verdict::ContinueNotAllowed:
            return "continue";
        case Verdict::TooLong:
            return "too_long";
        case Verdict::ScoreAboveSimulated:
            return "score_above_simulated";
        case Verdict::NotReproduced:
            return "not_reproduced";
    }
    return "damaged";
}

const char* VerdictText(Verdict v) {
    switch (v) {
        case Verdict::Verified:
            return "verified";
        case Verdict::TooLarge:
            return "too large";
        case Verdict::Damaged:
            return "damaged";
        case Verdict::OtherVersion:
            return "another replay version";
        case Verdict::OtherAsset:
            return "another asset version";
        case Verdict::NotSolo:
            return "not a solo game";
        case Verdict::NoEnd:
            return "not a finished game";
        case Verdict::TimeStepOutOfRange:
            return "time step out of range";
        case Verdict::ContinueNotAllowed:
            return "continue not allowed";
        case Verdict::TooLong:
            return "too long";
        case Verdict::ScoreAboveSimulated:
            return "claimed score above the simulated one";
        case Verdict::NotReproduced:
            return "not reproduced";
    }
    return "damaged";
}

CheckResult CheckReplay(std::span<const unsigned char> bytes, const sim::GameData& data,
                        const CheckOptions& options) {
    const std::size_t maxBytes =
        options.MaxBytes > 0 ? options.MaxBytes : sim::ReplayFile::MaxFileBytes;
    if (bytes.size() > maxBytes) {
        return Refuse(Verdict::TooLarge,
                      fmt::format("{} bytes, at most {}", bytes.size(), maxBytes));
    }
    // The version before anything else of the file: a newer format is not "damaged".
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "THRONGRP", 8) == 0) {
        const std::uint32_t version = static_cast<std::uint32_t>(bytes[8]) |
                                      (static_cast<std::uint32_t>(bytes[9]) << 8) |
                                      (static_cast<std::uint32_t>(bytes[10]) << 16) |
                                      (static_cast<std::uint32_t>(bytes[11]) << 24);
        if (version != sim::ReplayHeader::CurrentVersion) {
            return Refuse(Verdict::OtherVersion, fmt::format("version {}", version));
        }
    }
    sim::ReplayFile replay;
    try {
        replay = sim::ReplayFile::Parse(bytes, "replay");
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        if (Contains(what, "too long")) {
            return Refuse(Verdict::TooLong, what);
        }
        if (Contains(what, "too large")) {
            return Refuse(Verdict::TooLarge, what);
        }
        if (Contains(what, "continue")) {
            return Refuse(Verdict::ContinueNotAllowed, what);
        }
        return Refuse(Verdict::Damaged, what);
    }
    if (replay.Truncated) {
        return Refuse(Verdict::Damaged, "cut off");
    }
    const sim::ReplayHeader& h = replay.Header;
    const std::uint64_t mine = sim::GameDataFingerprint(data);
    if (h.AssetFingerprint != mine) {
        return Refuse(Verdict::OtherAsset, fmt::format("fingerprint {:016x}, this one {:016x}",
                                                       h.AssetFingerprint, mine));
    }
    if (h.Coop || h.PlayerCount != 1 || h.Seed != sim::SeededRandom::DefaultSeed) {
        return Refuse(Verdict::NotSolo,
                      fmt::format("{} players, co-op {}, seed {}", h.PlayerCount, h.Coop, h.Seed));
    }
    if (!replay.EndRecord) {
        return Refuse(Verdict::NoEnd, "no end record");
    }
    int continues = 0;
    int tick = 0;
    for (const sim::ReplayRecord& r : replay.Records) {
        if (r.Op == sim::ReplayOp::Tick) {
            // NaN fails both comparisons.
            if (!(r.DeltaTime >= MinTimeStep && r.DeltaTime <= MaxTimeStep)) {
                return Refuse(Verdict::TimeStepOutOfRange,
                              fmt::format("tick {}: {} s", tick, r.DeltaTime));
            }
            ++tick;
        } else if (r.Op == sim::ReplayOp::Continue && ++continues > 1) {
            return Refuse(Verdict::ContinueNotAllowed, "more than one continue");
        }
    }
    if (options.TickBudget > 0 && replay.Ticks > options.TickBudget) {
        return Refuse(Verdict::TooLong,
                      fmt::format("{} ticks, at most {}", replay.Ticks, options.TickBudget));
    }

    CheckResult result;
    result.ClaimedScore = replay.EndRecord->Score;
    const auto t0 = std::chrono::steady_clock::now();
    {
        engine::Engine eng(std::make_unique<NoPlatform>());
        sim::ReplayPlayer player(data, replay);
        sim::World* world = player.MakeWorld();
        while (player.Step(*world)) {
        }
        result.Ticks = player.Ticks();
        result.Continues = player.Continues();
        result.Hash = world->StateHash();
        result.Score = world->Score;
        if (!player.Error().empty()) {
            result.Outcome = Verdict::ContinueNotAllowed;
            result.Detail = player.Error();
        }
        world->Stop();
        world->DelWorld();
    }
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result.Detail.empty()) {
        return result;
    }
    const sim::ReplayRecord& end = *replay.EndRecord;
    if (end.Score > result.Score) {
        result.Outcome = Verdict::ScoreAboveSimulated;
        result.Detail = fmt::format("claimed {}, the run made {}", end.Score, result.Score);
    } else if (end.Hash != result.Hash || end.Score != result.Score) {
        result.Outcome = Verdict::NotReproduced;
        result.Detail = fmt::format(
            "the run ends in state {:016x} with {}, the recording in "
            "{:016x} with {}",
            result.Hash, result.Score, end.Hash, end.Score);
    } else {
        result.Outcome = Verdict::Verified;
    }
    return result;
}

}  // namespace scores_check
