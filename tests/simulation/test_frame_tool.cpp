// `throng-tool frame --ticks T [--seed S]`: the units of the last frame of the bot
// battle, as the world handed them out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"

namespace {

// Runs the command-line tool as a child process, parses the unit table it prints, and compares it
// row by row with the last frame of the same battle played in this process. That works because
// equal tick counts and seeds must give equal battles. Tool collects the output, Rows turns it
// into numbers, and InProcess supplies the expected frame.
struct ToolRun {
    int Status = -1;
    std::vector<std::string> Lines;
};

ToolRun Tool(const std::string& args) {
    ToolRun r;
    // The path is quoted in case it holds spaces, and error output is dropped so that Lines holds
    // standard output alone.
    const std::string cmd = "\"" THRONG_TOOL_PATH "\" " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    std::string line;
    // Kept as an int so that EOF stays distinct from every character.
    for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) {
        if (c == '\n') {
            r.Lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // This is the wait status from pclose, which is 0 when the tool exits normally with code 0.
    r.Status = pclose(p);
    return r;
}

// The fields follow the order of the printed columns.
struct Row {
    std::uint32_t Id = 0;
    std::int32_t Mesh = 0;
    int Human = 0;
    float X = 0, Y = 0, Rotation = 0, Health = 0;
    std::uint32_t Target = 0;
    int Attacking = 0;
};

std::vector<Row> Rows(const ToolRun& run) {
    std::vector<Row> rows;
    // Starts at 1 to pass over the header line.
    for (std::size_t i = 1; i < run.Lines.size(); ++i) {
        std::istringstream in(run.Lines[i]);
        Row r;
        std::string rest;
        in >> r.Id >> r.Mesh >> r.Human >> r.X >> r.Y >> r.Rotation >> r.Health >> r.Target >>
            r.Attacking;
        // All nine fields must parse and a tenth must not be there.
        EXPECT_TRUE(in && !(in >> rest)) << "nine fields: " << run.Lines[i];
        rows.push_back(r);
    }
    return rows;
}

sim::GameFrame InProcess(int ticks, std::uint64_t seed) {
    const sim::GameData data = sim::LoadGameData(engine::GameDataPath());
    sim::UnitPosition::WaitReady();
    engine::HeadlessEngine eng(1.0f / 60.0f);
    sim::GameFrame last;
    sim::RunSoloBattle(
        eng.GetEngine(), data, ticks, seed, 0, [](const sim::BattleLine&) {}, &last);
    return last;
}

// Six significant digits.
void ExpectPrinted(float printed, float value) {
    // The tolerance grows with the value: 0.0025 at 250, but never below 0.00001.
    EXPECT_NEAR(printed, value, 1e-5f * std::max(1.0f, std::abs(value)));
}

}  // namespace

TEST(FrameTool, PrintsTheUnitsOfTheLastFrameOfTheBattle) {
    const struct {
        int Ticks;
        std::uint64_t Seed;
    } cases[] = {{400, sim::SeededRandom::DefaultSeed}, {700, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Ticks << " ticks, seed " << c.Seed);
        const ToolRun run =
            Tool("frame --ticks " + std::to_string(c.Ticks) + " --seed " + std::to_string(c.Seed));
        ASSERT_EQ(run.Status, 0);
        ASSERT_FALSE(run.Lines.empty());
        EXPECT_EQ(run.Lines[0], "id mesh human x y rotation health target attacking");
        const std::vector<Row> rows = Rows(run);
        const sim::GameFrame frame = InProcess(c.Ticks, c.Seed);
        ASSERT_EQ(rows.size(), frame.Units.size());
        // Keeps the comparison from passing on a nearly empty battle.
        ASSERT_GT(rows.size(), 10u);
        int facingTargets = 0, closely = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            const sim::UnitData& u = frame.Units[i];
            EXPECT_EQ(r.Id, u.UnitId);
            EXPECT_EQ(r.Mesh, u.MeshId);
            EXPECT_EQ(r.Human, u.PlayerOwned ? 1 : 0);
            ExpectPrinted(r.X, u.Position.x);
            ExpectPrinted(r.Y, u.Position.y);
            ExpectPrinted(r.Rotation, u.Rotation);
            ExpectPrinted(r.Health, u.Health);
            EXPECT_EQ(r.Target, u.TargetId);
            EXPECT_EQ(r.Attacking, u.AttackAnimation ? 1 : 0);
            // A striking unit looks at its target, d = target - unit: heading atan2(d.y, -d.x).
            for (const Row& t : rows) {
                if (r.Attacking == 1 && t.Id == r.Target) {
                    const float dx = t.X - r.X, dy = t.Y - r.Y;
                    // Wraps the difference into half a turn either way: headings 3.1 and -3.1
                    // differ by 6.2, which becomes about -0.08.
                    const float d = std::remainder(r.Rotation - std::atan2(dy, -dx), 6.2831853f);
                    // Pushes after the unit turned move both a little.
                    EXPECT_LT(std::abs(d), 0.5f) << "unit " << r.Id;
                    ++facingTargets;
                    closely += std::abs(d) < 0.1f ? 1 : 0;
                }
            }
        }
        EXPECT_GT(facingTargets, 0);
        // At least 80 percent must be within 0.1 radians, in whole numbers: 16 of 20 passes, 15
        // does not.
        EXPECT_GE(closely * 10, facingTargets * 8);
    }
}

TEST(FrameTool, RefusesAMissingOrBadTickCount) {
    for (const char* args : {"frame", "frame --ticks 0", "frame --ticks x"}) {
        SCOPED_TRACE(args);
        const ToolRun run = Tool(args);
        EXPECT_NE(run.Status, 0);
        // Not even the header may be printed for bad arguments.
        EXPECT_TRUE(run.Lines.empty());
    }
}
