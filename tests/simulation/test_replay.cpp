#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "TempDir.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

using namespace sim;

namespace {

struct Recorded {
    std::uint64_t Hash = 0;
    float Score = 0.0f;
    int Losses = 0;
};

// A bot battle of `ticks` ticks, written to `path`, and how it ended.
Recorded Record(const GameData& data, int ticks, const std::string& path) {
    // The engine lives only for this call, so a later playback starts on a fresh one.
    engine::HeadlessEngine eng;
    Recorded r;
    // The line interval equals the run length, so the line that matters is the one for the final
    // tick. Hash and Score are overwritten by each line that is not a loss, and the last one
    // stands.
    RunSoloBattle(
        eng.GetEngine(), data, ticks, SeededRandom::DefaultSeed, ticks,
        [&](const BattleLine& l) {
            if (l.Lost) {
                ++r.Losses;
            } else {
                r.Hash = l.Hash;
                r.Score = l.Score;
            }
        },
        nullptr, path);
    return r;
}

std::vector<unsigned char> Bytes(const std::string& path) {
    // Binary mode and stream buffer iterators keep every byte, whitespace and line ends included.
    // A file that cannot be opened yields an empty vector.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Replays : public ::testing::Test {
protected:
    void SetUp() override {
        UnitPosition::WaitReady();
        data = LoadGameData(engine::GameDataPath());
        path = dir.File("game.replay");
        recorded = Record(data, 4000, path);
    }
    GameData data;
    TempDir dir;
    std::string path;
    Recorded recorded;
};

}  // namespace

// The bot loses a few times in 4000 ticks: continues are in the recording.
TEST_F(Replays, AGameWithContinuesReplaysToTheSameStateAndScore) {
    // Without a loss there would be no continue in the file, and the comparison of Continues below
    // would prove nothing.
    ASSERT_GT(recorded.Losses, 0);
    const ReplayFile replay = ReplayFile::Read(path);
    EXPECT_FALSE(replay.Truncated);
    ASSERT_TRUE(replay.EndRecord.has_value());
    EXPECT_EQ(replay.EndRecord->Hash, recorded.Hash);

    engine::HeadlessEngine eng;
    const ReplayResult r = PlayReplay(eng.GetEngine(), data, replay);
    EXPECT_EQ(r.Hash, recorded.Hash);
    EXPECT_EQ(r.Score, recorded.Score);
    EXPECT_EQ(r.Continues, recorded.Losses);
    EXPECT_EQ(r.FirstBadCheckpoint, -1);
    EXPECT_TRUE(r.MatchesEnd);
    // A few KB per minute of play (3600 ticks at 60 per second).
    EXPECT_LT(Bytes(path).size(), 16u * 1024u);
}

// Cut anywhere after the header, a replay plays its whole ticks, and every checkpoint
// it still holds agrees with the state reached.
TEST_F(Replays, ACutOffReplayPlaysToItsLastWholeTick) {
    const std::vector<unsigned char> whole = Bytes(path);
    const int allTicks = ReplayFile::Read(path).Ticks;
    int previous = 0;
    for (const double part : {0.2, 0.5, 0.77, 0.99}) {
        const auto n = static_cast<std::size_t>(static_cast<double>(whole.size()) * part);
        const ReplayFile cut =
            ReplayFile::Parse(std::span(whole.data(), n), "cut at " + std::to_string(n));
        EXPECT_TRUE(cut.Truncated) << n;
        EXPECT_FALSE(cut.EndRecord.has_value()) << n;
        // Each cut must hold strictly more ticks than the shorter one before it. As previous
        // starts at 0, even the 20 percent cut must hold at least one whole tick.
        EXPECT_GT(cut.Ticks, previous) << n;
        EXPECT_LT(cut.Ticks, allTicks) << n;
        previous = cut.Ticks;
        engine::HeadlessEngine eng;
        const ReplayResult r = PlayReplay(eng.GetEngine(), data, cut);
        EXPECT_EQ(r.Ticks, cut.Ticks) << n;
        EXPECT_EQ(r.FirstBadCheckpoint, -1) << n;
    }
}

TEST_F(Replays, DamagedFilesAndOtherAssetsAreRefusedWithAClearError) {
    const std::vector<unsigned char> whole = Bytes(path);
    auto refused = [&](std::vector<unsigned char> bytes, const std::string& expected) {
        try {
            ReplayFile::Parse(bytes, "x.replay");
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            return;
        }
        ADD_FAILURE() << "accepted; expected: " << expected;
    };
    struct Case {
        std::size_t At;
        unsigned char Xor;
        const char* Expected;
    };
    // Each row flips one bit of one byte, and the expected text tells which check must catch it.
    // At byte 8, 1 ^ 0x02 gives 3, the version that the message names.
    const Case cases[] = {
        {0, 0x01, "not a Throng replay"}, {8, 0x02, "version 3"},
        {20, 0x10, "header is damaged"},  {whole.size() / 2, 0x40, "damaged"},
        {52 + 20, 0x01, "damaged"},  // inside the first block's stored bytes
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = whole;
        bytes[c.At] ^= c.Xor;
        refused(bytes, c.Expected);
    }
    // Thirty bytes end inside the header, so this is refused outright, unlike a cut after the
    // header, which parses as Truncated.
    refused({whole.begin(), whole.begin() + 30}, "not a Throng replay");

    GameData other = data;
    // One changed stat is enough to make the data count as another asset. The change is made on a
    // copy, so the fixture's data stays as recorded.
    other.Units[0].AttackPower += 1.0f;
    engine::HeadlessEngine eng;
    try {
        PlayReplay(eng.GetEngine(), other, ReplayFile::Read(path));
        ADD_FAILURE() << "a replay of another tuning asset was played";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("another tuning asset"), std::string::npos)
            << e.what();
    }
}

// Two devices' recordings of one co-op game, the second fed another stick for the first
// squad at one step (as a lost or mangled relay step would): the desync finder names
// that step and a unit of that squad.
TEST(Desync, TheFirstDifferingStepAndUnitAreNamed) {
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(engine::GameDataPath());
    TempDir dir;
    engine::HeadlessEngine eng;
    constexpr int Perturbed = 240;
    {
        World* worlds[2];
        std::unique_ptr<ReplayWriter> writers[2];
        for (int k = 0; k < 2; ++k) {
            worlds[k] = World::MakeWorld(data, Vec2(50.0f, 50.0f), false, 2);
            worlds[k]->ObservePlayer = k;
            ReplayHeader h;
            h.AssetFingerprint = GameDataFingerprint(data);
            h.Seed = SeededRandom::DefaultSeed;
            h.StartPoint = Vec2(50.0f, 50.0f);
            h.PlayerCount = 2;
            h.Coop = true;
            h.ObservePlayer = k;
            writers[k] = std::make_unique<ReplayWriter>(dir.File(std::to_string(k)), h);
            worlds[k]->Recorder = writers[k].get();
            worlds[k]->StartCoop();
        }
        for (int step = 1; step <= 400; ++step) {
            for (int k = 0; k < 2; ++k) {
                CoopInput c;
                const float push = (k == 1 && step == Perturbed) ? 0.7f : 0.0f;
                c.Inputs = {PlayerInput(Vec2(step < 120 ? 0.6f : push, 0.0f), 8.0f),
                            PlayerInput(Vec2(0.0f, step < 120 ? -0.6f : 0.0f), 8.0f)};
                c.DeltaTime = 0.02f;
                worlds[k]->AddCoopInput(std::move(c));
            }
            eng.Step(1);
        }
        for (int k = 0; k < 2; ++k) {
            writers[k]->Close(*worlds[k]);
            worlds[k]->Recorder = nullptr;
            worlds[k]->Stop();
            worlds[k]->DelWorld();
        }
        eng.Step(1);
    }
    const ReplayFile a = ReplayFile::Read(dir.File("0"));
    const ReplayFile b = ReplayFile::Read(dir.File("1"));
    const DesyncResult r = FindDesync(eng.GetEngine(), data, a, b);
    EXPECT_EQ(r.FirstBadStep, Perturbed);
    ASSERT_TRUE(r.Difference.has_value());
    EXPECT_EQ(r.Difference->Field.rfind("unit ", 0), 0u) << r.Difference->Field;
    EXPECT_NE(r.Difference->UnitId, 0u);
    EXPECT_NE(r.Difference->A, r.Difference->B);

    // Each recording against itself: no difference for all its steps.
    const DesyncResult same = FindDesync(eng.GetEngine(), data, a, a);
    EXPECT_EQ(same.FirstBadStep, -1);
    EXPECT_EQ(same.Steps, 400);
}
