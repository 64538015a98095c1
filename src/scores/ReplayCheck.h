#pragma once

// Checking a solo game's replay against the rules, for a leaderboard that cannot be
// faked: the battle is deterministic and every solo world starts the same way, so
// running the game again from the recorded inputs tells whether the recorded end (state
// hash and score) is real. The same check serves the score server (uploads) and
// `throng-tool verify`.
//
// In order: the size cap; the file (version, CRCs, the reader's bounds); the tuning
// asset's fingerprint against this one's; one player, not co-op, the game's seed; an
// end record; every tick's time step inside the clamp the solo tick applies; at most
// one continue (the rules give one per game), and only of a lost game; the tick budget;
// then the run, whose final state hash and score must equal the end record's.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "simulation/Records.h"

namespace scores_check {

enum class Verdict {
    Verified,
    TooLarge,            // over the size cap
    Damaged,             // not a replay, a CRC mismatch, cut off, or beyond the reader's bounds
    OtherVersion,        // a replay format this build does not read
    OtherAsset,          // recorded with another tuning asset
    NotSolo,             // co-op, more than one squad, or another seed
    NoEnd,               // the recording was never closed
    TimeStepOutOfRange,  // a tick's time step outside the solo clamp
    ContinueNotAllowed,  // more continues than the rules give, or of a game not lost
    TooLong,             // more ticks than the budget
    ScoreAboveSimulated,
    NotReproduced,  // the run ends in another state
};

// The verdict's key (metrics label, JSON "Reason"): "verified", "too_large", ...
const char* VerdictKey(Verdict v);
// The verdict as the game logs it: "verified", "too large", "not reproduced", ...
const char* VerdictText(Verdict v);

struct CheckOptions {
    std::size_t MaxBytes = 0;  // 0: the reader's own cap
    int TickBudget = 0;        // 0: the reader's own bound
};

struct CheckResult {
    Verdict Outcome = Verdict::Damaged;
    std::string Detail;         // what exactly, for logs
    float ClaimedScore = 0.0f;  // the end record's
    float Score = 0.0f;         // the run's (when it ran)
    std::uint64_t Hash = 0;     // the run's
    int Ticks = 0;              // ticks run
    int Continues = 0;
    double Seconds = 0.0;  // time spent running the game

    bool Verified() const { return Outcome == Verdict::Verified; }
};

// The solo tick's clamp of the frame time (the shortest and longest time step).
constexpr float MinTimeStep = 0.015f;
constexpr float MaxTimeStep = 0.02f;

// Checks `bytes` with `data` (this build's tuning asset). Runs the game on an engine
// of its own on the calling thread, so several checks may run on several threads at
// once. Never throws for what the file holds. The formation table must be ready
// (sim::UnitPosition::WaitReady).
CheckResult CheckReplay(std::span<const unsigned char> bytes, const sim::GameData& data,
                        const CheckOptions& options = {});

}  // namespace scores_check
