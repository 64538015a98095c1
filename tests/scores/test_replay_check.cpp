// The check of an uploaded replay: a game recorded as the game records it is verified;
// each edit a cheater could make is refused with its reason.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "ReplayFixtures.h"
#include "TempDir.h"
#include "engine/platform/AssetsDir.h"
#include "scores/ReplayCheck.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"

using scores_check::CheckReplay;
using scores_check::Verdict;
namespace rf = replay_fixtures;

namespace {

std::vector<unsigned char> Bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

sim::ReplayRecord ContinueRecord() {
    sim::ReplayRecord r;
    r.Op = sim::ReplayOp::Continue;
    return r;
}

class ReplayCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim::UnitPosition::WaitReady();
        data = std::make_unique<sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
        dir = std::make_unique<TempDir>();
        score = rf::RecordSoloGame(*data, dir->Path() / "best.replay", 6000);
        file = Bytes(dir->Path() / "best.replay");
        replay = sim::ReplayFile::Parse(file, "best.replay");
    }
    static void TearDownTestSuite() { dir.reset(); }

    static std::unique_ptr<sim::GameData> data;
    static std::unique_ptr<TempDir> dir;
    static float score;
    static std::vector<unsigned char> file;
    static sim::ReplayFile replay;
};
std::unique_ptr<sim::GameData> ReplayCheck::data;
std::unique_ptr<TempDir> ReplayCheck::dir;
float ReplayCheck::score = 0.0f;
std::vector<unsigned char> ReplayCheck::file;
sim::ReplayFile ReplayCheck::replay;

}  // namespace

TEST_F(ReplayCheck, AGameAsTheGameRecordsItIsVerified) {
    ASSERT_GT(score, 0.0f) << "the fixture's game scored nothing";
    ASSERT_GT(replay.Ticks, 300) << "the fixture's game ended at once";
    ASSERT_EQ(std::count_if(replay.Records.begin(), replay.Records.end(),
                            [](const auto& r) { return r.Op == sim::ReplayOp::Continue; }),
              1)
        << "the fixture's game was meant to be lost and continued once";
    const auto r = CheckReplay(file, *data);
    EXPECT_EQ(r.Outcome, Verdict::Verified) << r.Detail;
    EXPECT_EQ(r.Score, score);
    EXPECT_EQ(r.Ticks, replay.Ticks);
    EXPECT_EQ(r.Continues, 1);
    // Re-encoding what was read gives a file that is verified too: the edits below
    // change only what each case names.
    const auto again = CheckReplay(rf::Encode(replay.Header, replay.Records), *data);
    EXPECT_EQ(again.Outcome, Verdict::Verified) << again.Detail;
}

TEST_F(ReplayCheck, EachEditIsRefusedWithItsReason) {
    const int middle = replay.Ticks / 2;
    struct Case {
        const char* Name;
        std::function<std::vector<unsigned char>()> Make;
        Verdict Expected;
    };
    auto edited =
        [](const std::function<void(sim::ReplayHeader&, std::vector<sim::ReplayRecord>&)>& edit) {
            sim::ReplayHeader h = replay.Header;
            std::vector<sim::ReplayRecord> records = replay.Records;
            edit(h, records);
            return rf::Encode(h, records);
        };
    const Case cases[] = {
        {"one stick value changed in the middle",
         [&] {
             return edited([&](auto&, auto& records) {
                 auto& in = records[rf::TickRecord(records, middle)].Inputs[0];
                 in = sim::PlayerInput(sim::Vec2(1.0f, 0.0f), in.ViewRange());
             });
         },
         Verdict::NotReproduced},
        {"a claimed score above the simulated one",
         [&] { return edited([](auto&, auto& records) { records.back().Score += 100.0f; }); },
         Verdict::ScoreAboveSimulated},
        {"a flipped byte",
         [&] {
             std::vector<unsigned char> f = file;
             f[f.size() / 2] ^= 0x10;
             return f;
         },
         Verdict::Damaged},
        {"another asset", [&] { return edited([](auto& h, auto&) { h.AssetFingerprint ^= 1; }); },
         Verdict::OtherAsset},
        {"a time step above the clamp",
         [&] {
             return edited([&](auto&, auto& records) {
                 records[rf::TickRecord(records, middle)].DeltaTime = 0.05f;
             });
         },
         Verdict::TimeStepOutOfRange},
        {"a time step below the clamp (slowed time)",
         [&] {
             return edited([&](auto&, auto& records) {
                 records[rf::TickRecord(records, 10)].DeltaTime = 0.001f;
             });
         },
         Verdict::TimeStepOutOfRange},
        {"a second continue",
         [&] {
             return edited([&](auto&, auto& records) {
                 records.insert(records.begin() + static_cast<std::ptrdiff_t>(
                                                      rf::TickRecord(records, replay.Ticks - 1)),
                                ContinueRecord());
             });
         },
         Verdict::ContinueNotAllowed},
        {"a continue before the game was lost",
         [&] {
             return edited([&](auto&, auto& records) {
                 records.erase(std::find_if(records.begin(), records.end(), [](const auto& r) {
                     return r.Op == sim::ReplayOp::Continue;
                 }));
                 records.insert(
                     records.begin() + static_cast<std::ptrdiff_t>(rf::TickRecord(records, 5)),
                     ContinueRecord());
             });
         },
         Verdict::ContinueNotAllowed},
        {"a co-op game", [&] { return edited([](auto& h, auto&) { h.Coop = true; }); },
         Verdict::NotSolo},
        {"no end record", [&] { return edited([](auto&, auto& records) { records.pop_back(); }); },
         Verdict::NoEnd},
        {"a file over the cap",
         [&] {
             std::vector<unsigned char> f = file;
             f.resize(sim::ReplayFile::MaxFileBytes + 1);
             return f;
         },
         Verdict::TooLarge},
    };
    for (const Case& c : cases) {
        const auto r = CheckReplay(c.Make(), *data);
        EXPECT_EQ(scores_check::VerdictKey(r.Outcome), scores_check::VerdictKey(c.Expected))
            << c.Name << ": " << r.Detail;
    }
}

TEST_F(ReplayCheck, ReplaysOfAnotherAssetAndOverTheTickBudgetAreRefused) {
    sim::GameData other = *data;
    other.MoveSpeed *= 1.5f;
    EXPECT_EQ(CheckReplay(file, other).Outcome, Verdict::OtherAsset);
    scores_check::CheckOptions options;
    options.TickBudget = replay.Ticks - 1;
    EXPECT_EQ(CheckReplay(file, *data, options).Outcome, Verdict::TooLong);
    options.TickBudget = replay.Ticks;
    EXPECT_EQ(CheckReplay(file, *data, options).Outcome, Verdict::Verified);
}
