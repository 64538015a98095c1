#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include "engine/platform/AssetsDir.h"
#include "simulation/GameDataLoader.h"

using namespace sim;

namespace {

// The tests edit this text by exact match, so its spacing and commas matter. The two units differ
// in each value that a test edits, which lets a snippet such as "AttackPower": 8, pick out the
// second unit, since the first one has 10.
const char* ValidAsset = R"({
  "MoveSpeed": 4, "UnitViewRange": 3, "StartUnitCount": 5, "EnemySquadCount": 12,
  "DamageUnitCount": 100, "MaxDamageUnitCount": 50, "LimitUnits": false,
  "Units": [
    {"Name": "A", "MeshId": 1, "MaxHealth": 100, "TargetType": "Single", "AttackRange": 0.3,
     "AttackPower": 10, "AttackDelay": [0.5, 0.5], "AttackToss": 0, "UnitRadius": 0.5},
    {"Name": "B", "MeshId": 2, "MaxHealth": 150, "TargetType": "Multiple", "AttackRange": 0.4,
     "AttackPower": 8, "AttackDelay": [0.8, 1.2], "AttackToss": 0.5, "UnitRadius": 0.7}
  ]
})";

// Changes the first match only, in its own copy, so the caller's text stays whole for the next
// case. If the snippet is not found, the expectation reports it and the replace call then throws
// std::out_of_range, which ends the test instead of letting it go on with unedited text.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

// Turns the outcome into a string that a table of cases can compare. Any exception of another type
// passes through and fails the test.
std::string ErrorOf(const std::string& text) {
    try {
        ParseGameData(text, "test.json");
    } catch (const GameDataError& e) {
        return e.what();
    }
    // Cannot be mistaken for an expected message, as those start with the file name.
    return "(no error)";
}

}  // namespace

TEST(GameDataLoader, ValidAssetLoads) {
    const GameData g = ParseGameData(ValidAsset, "test.json");
    // Fatal on purpose: the lines below index Units[1].
    ASSERT_EQ(g.Units.size(), 2u);
    EXPECT_EQ(g.Units[1].TargetType, UnitTargetType::Multiple);
    EXPECT_EQ(g.Units[1].AttackDelay, (std::vector<float>{0.8f, 1.2f}));
    EXPECT_FLOAT_EQ(g.Units[1].AttackToss, 0.5f);
    EXPECT_EQ(g.EnemySquadCount, 12);
    EXPECT_FALSE(g.LimitUnits);
}

TEST(GameDataLoader, ErrorsNameFileAndField) {
    struct Case {
        std::string Text;
        std::string Expected;
    };
    const std::string v = ValidAsset;
    const Case cases[] = {
        {"{ not json", "test.json: bad JSON"},
        {R"({"EnemySquadCount": 1e999})", "test.json: EnemySquadCount: number out of range"},
        {R"({"Units": [{"Speed": 1}, {"Speed": -1e400}]})",
         "test.json: Units[1].Speed: number out of range"},
        {Replace(v, R"("AttackPower": 8,)", ""), "test.json: Units[1].AttackPower: missing field"},
        {Replace(v, R"("MoveSpeed": 4,)", ""), "test.json: MoveSpeed: missing field"},
        {Replace(v, "[0.8, 1.2]", "[]"), "test.json: Units[1].AttackDelay: must not be empty"},
        {Replace(v, "[0.8, 1.2]", "[0, 0]"),
         "test.json: Units[1].AttackDelay: the largest phase must be above 0"},
        {Replace(v, R"("MeshId": 2)", R"("MeshId": 1)"),
         "test.json: Units[1].MeshId: 1 repeats the MeshId of Units[0]"},
        {Replace(v, v.substr(v.find("[\n")), "[]\n}"), "test.json: Units: no unit kinds"},
        {Replace(v, R"("Multiple")", R"("Many")"), "test.json: Units[1].TargetType: must be"},
        {Replace(v, R"("AttackPower": 8,)", R"("AttackPower": 0,)"),
         "test.json: Units[1].AttackPower: must be above 0"},
        {Replace(v, R"("StartUnitCount": 5)", R"("StartUnitCount": "5")"),
         "test.json: StartUnitCount: must be a whole number"},
        // Values that would break the game without a word, and sizes it cannot run.
        {Replace(v, R"("MoveSpeed": 4)", R"("MoveSpeed": 0)"),
         "test.json: MoveSpeed: must be above 0 and at most 100"},
        {Replace(v, R"("MoveSpeed": 4)", R"("MoveSpeed": -2)"),
         "test.json: MoveSpeed: must be above 0"},
        {Replace(v, R"("UnitViewRange": 3)", R"("UnitViewRange": 0)"),
         "test.json: UnitViewRange: must be above 0 and at most 100"},
        {Replace(v, R"("EnemySquadCount": 12)", R"("EnemySquadCount": 0)"),
         "test.json: EnemySquadCount: must be at least 1 and at most 100"},
        {Replace(v, R"("EnemySquadCount": 12)", R"("EnemySquadCount": 100000)"),
         "test.json: EnemySquadCount: must be at least 1 and at most 100"},
        {Replace(v, R"("StartUnitCount": 5)", R"("StartUnitCount": 100000)"),
         "test.json: StartUnitCount: must be at least 1 and at most 1000"},
        {Replace(v, R"("DamageUnitCount": 100)", R"("DamageUnitCount": 0)"),
         "test.json: DamageUnitCount: must be at least 1 and at most 100000"},
        {Replace(v, R"("MaxDamageUnitCount": 50)", R"("MaxDamageUnitCount": 0)"),
         "test.json: MaxDamageUnitCount: must be at least 1"},
        {Replace(v, R"("AttackPower": 8,)", R"("AttackPower": 3.4e38,)"),
         "test.json: Units[1].AttackPower: must be above 0 and at most 1e+06"},
        {Replace(v, R"("MaxHealth": 150)", R"("MaxHealth": 1e30)"),
         "test.json: Units[1].MaxHealth: must be above 0 and at most 1e+06"},
        {Replace(v, R"("UnitRadius": 0.7)", R"("UnitRadius": 500)"),
         "test.json: Units[1].UnitRadius: must be above 0 and at most 10"},
        {Replace(v, R"("AttackToss": 0.5)", R"("AttackToss": 1e9)"),
         "test.json: Units[1].AttackToss: must be at least 0 and at most 100"},
        {Replace(v, R"("AttackRange": 0.4)", R"("AttackRange": 1e9)"),
         "test.json: Units[1].AttackRange: must be at least 0 and at most 100"},
        {Replace(v, "[0.8, 1.2]", "[0.8, 1e9]"),
         "test.json: Units[1].AttackDelay[1]: must be at least 0 and at most 60"},
        {Replace(v, "[0.8, 1.2]", "[0, 1e-30]"),
         "test.json: Units[1].AttackDelay: the largest phase must be at least 0.01 s"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.Text);
        EXPECT_EQ(error.rfind(c.Expected, 0), 0u) << "got: " << error;
    }
}

// The bounds leave room for every sane tuning: the edges themselves load.
TEST(GameDataLoader, TheBoundsThemselvesLoad) {
    // The edits pile up in one string, so all these edge values have to load together.
    std::string t = ValidAsset;
    t = Replace(t, R"("MoveSpeed": 4)", R"("MoveSpeed": 100)");
    t = Replace(t, R"("UnitViewRange": 3)", R"("UnitViewRange": 100)");
    t = Replace(t, R"("StartUnitCount": 5)", R"("StartUnitCount": 1000)");
    t = Replace(t, R"("EnemySquadCount": 12)", R"("EnemySquadCount": 1)");
    t = Replace(t, R"("DamageUnitCount": 100)", R"("DamageUnitCount": 100000)");
    t = Replace(t, R"("AttackPower": 8,)", R"("AttackPower": 1e6,)");
    // A phase of 0 is accepted as long as the largest one reaches 0.01 s.
    t = Replace(t, "[0.8, 1.2]", "[0, 0.01]");
    const GameData g = ParseGameData(t, "test.json");
    // The text spells out 1000 and 1e6 while the checks read the constants, so a changed bound
    // needs the matching edit above.
    EXPECT_EQ(g.StartUnitCount, GameDataBounds::MaxStartUnitCount);
    EXPECT_EQ(g.EnemySquadCount, 1);
    EXPECT_EQ(g.Units[1].AttackPower, GameDataBounds::MaxAttackPower);
}

TEST(GameDataLoader, UnreadableFile) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("throng_gamedata_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The folder exists and the file does not, so only the file can be the cause of the error.
    const auto missing = dir / "missing.json";
    try {
        LoadGameData(missing);
        FAIL() << "no error";
    } catch (const GameDataError& e) {
        EXPECT_EQ(std::string(e.what()), missing.string() + ": cannot read the file");
    }
    EXPECT_THROW(LoadGameData(dir), GameDataError);  // a folder, not a file
    const auto file = dir / "game_data.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(file) << ValidAsset;
    EXPECT_EQ(LoadGameData(file).Units.size(), 2u);
    std::filesystem::remove_all(dir);
}

TEST(GameDataLoader, ShippedAssetHasTheFourKinds) {
    const GameData g = LoadGameData(engine::GameDataPath());
    ASSERT_GE(g.Units.size(), 4u);
    bool melee = false, ranged = false, area = false, multiBlow = false;
    std::set<int> meshes;
    for (const UnitPrototype& p : g.Units) {
        meshes.insert(p.MeshId);
        if (p.TargetType == UnitTargetType::Single && p.AttackRange < p.UnitRadius) {
            melee = true;
        }
        if (p.TargetType == UnitTargetType::Single && p.AttackRange > 3.0f * p.UnitRadius) {
            ranged = true;
        }
        if (p.TargetType == UnitTargetType::Multiple && p.AttackToss > 0.0f) {
            area = true;
        }
        if (p.AttackDelay.size() >= 3) {
            multiBlow = true;
        }
    }
    EXPECT_TRUE(melee && ranged && area && multiBlow);
    EXPECT_EQ(meshes.size(), g.Units.size());
}
