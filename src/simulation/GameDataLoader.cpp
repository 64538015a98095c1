#include "simulation/GameDataLoader.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/core/JsonDocument.h"

#ifndef THRONG_INSTALLED_ASSETS_RELATIVE
// Both paths are defaults that the build may override by defining the macro itself. This one is
// taken relative to the directory of the executable.
#define THRONG_INSTALLED_ASSETS_RELATIVE "../share/throng"
#endif
#ifndef THRONG_ASSETS_DIR
#define THRONG_ASSETS_DIR "assets"
#endif

namespace sim {

namespace {

using nlohmann::json;

// Typed access to JSON fields. It holds the source name so that each failure names the place, as
// in "game_data.json: Units[1].MaxHealth: must be above 0".
class Reader {
public:
    explicit Reader(std::string source) : _source(std::move(source)) {}

    // Always throws; noreturn lets the callers go on after a failed check without a branch for the
    // bad value.
    [[noreturn]] void Fail(const std::string& field, const std::string& what) const {
        throw GameDataError(_source + ": " + field + ": " + what);
    }

    // A field set to null counts as present here and fails the caller's type check instead. The
    // returned reference points into `object`, which must outlive it.
    const json& Field(const json& object, const std::string& path, const char* name) const {
        const auto it = object.find(name);
        if (it == object.end()) {
            Fail(Join(path, name), "missing field");
        }
        return *it;
    }

    float Number(const json& object, const std::string& path, const char* name) const {
        const json& v = Field(object, path, name);
        if (!v.is_number()) {
            Fail(Join(path, name), "must be a number");
        }
        const double d = v.get<double>();
        // Checked as a double before narrowing, because converting a value beyond the float range
        // is undefined: 1e39 is refused here.
        if (!std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max()) {
            Fail(Join(path, name), "must be a finite number");
        }
        return static_cast<float>(d);
    }

    std::int32_t Integer(const json& object, const std::string& path, const char* name) const {
        const json& v = Field(object, path, name);
        // The parser stores 3.0 as a floating-point number, so it is refused even though its value
        // is whole.
        if (!v.is_number_integer()) {
            Fail(Join(path, name), "must be a whole number");
        }
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() ||
            i > std::numeric_limits<std::int32_t>::max()) {
            Fail(Join(path, name), "out of range");
        }
        return static_cast<std::int32_t>(i);
    }

    bool Boolean(const json& object, const std::string& path, const char* name) const {
        const json& v = Field(object, path, name);
        if (!v.is_boolean()) {
            Fail(Join(path, name), "must be true or false");
        }
        return v.get<bool>();
    }

    // value in (lo, hi] when lo is exclusive, else in [lo, hi].
    void Bounded(const std::string& field, double value, double lo, bool loExclusive,
                 double hi) const {
        // Written as negated comparisons so that NaN, for which every comparison is false, is
        // refused as well.
        const bool low = loExclusive ? !(value > lo) : !(value >= lo);
        if (low || !(value <= hi)) {
            Fail(field, std::string(loExclusive ? "must be above " : "must be at least ") +
                            Text(lo) + " and at most " + Text(hi));
        }
    }

    // A stream prints 100 as "100", where std::to_string would give "100.000000" in the message.
    static std::string Text(double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }

    static std::string Join(const std::string& path, const char* name) {
        // Top-level fields have an empty path: "" and "MoveSpeed" give "MoveSpeed", while
        // "Units[0]" and "MeshId" give "Units[0].MeshId".
        return path.empty() ? std::string(name) : path + "." + name;
    }

private:
    std::string _source;
};

using B = GameDataBounds;

UnitPrototype ReadPrototype(const Reader& r, const json& u, const std::string& path) {
    if (!u.is_object()) {
        r.Fail(path, "must be an object");
    }
    UnitPrototype p;
    // Name is the one optional field: without it the prototype keeps its default, but a value of
    // another type is still an error.
    if (const auto it = u.find("Name"); it != u.end()) {
        if (!it->is_string()) {
            r.Fail(path + ".Name", "must be a string");
        }
        p.Name = it->get<std::string>();
    }
    p.MeshId = r.Integer(u, path, "MeshId");
    p.MaxHealth = r.Number(u, path, "MaxHealth");
    const json& type = r.Field(u, path, "TargetType");
    // A value that is not a string compares unequal to both names and ends in the same failure.
    if (type == "Single") {
        p.TargetType = UnitTargetType::Single;
    } else if (type == "Multiple") {
        p.TargetType = UnitTargetType::Multiple;
    } else {
        r.Fail(path + ".TargetType", "must be \"Single\" or \"Multiple\"");
    }
    p.AttackRange = r.Number(u, path, "AttackRange");
    p.AttackPower = r.Number(u, path, "AttackPower");
    const json& delay = r.Field(u, path, "AttackDelay");
    if (!delay.is_array()) {
        r.Fail(path + ".AttackDelay", "must be an array of numbers");
    }
    if (delay.empty()) {
        r.Fail(path + ".AttackDelay", "must not be empty");
    }
    if (delay.size() > B::MaxAttackPhases) {
        r.Fail(path + ".AttackDelay", "at most " + std::to_string(B::MaxAttackPhases) + " phases");
    }
    float largest = 0.0f;
    for (std::size_t i = 0; i < delay.size(); ++i) {
        const std::string at = path + ".AttackDelay[" + std::to_string(i) + "]";
        if (!delay[i].is_number()) {
            r.Fail(at, "must be a number");
        }
        const double d = delay[i].get<double>();
        if (!std::isfinite(d) || d < 0.0) {
            r.Fail(at, "must be a number of seconds, 0 or more");
        }
        r.Bounded(at, d, 0.0, false, B::MaxAttackPhase);
        p.AttackDelay.push_back(static_cast<float>(d));
        // Taken from the stored float, so the checks below judge the value the game will use.
        // Single phases may be 0, as in [0, 0.8], as long as the largest passes.
        largest = std::max(largest, p.AttackDelay.back());
    }
    if (!(largest > 0.0f)) {
        r.Fail(path + ".AttackDelay", "the largest phase must be above 0");
    }
    if (largest < B::MinLargestAttackPhase) {
        r.Fail(path + ".AttackDelay", "the largest phase must be at least " +
                                          Reader::Text(B::MinLargestAttackPhase) +
                                          " s (shorter cycles give power without end)");
    }
    p.AttackToss = r.Number(u, path, "AttackToss");
    p.UnitRadius = r.Number(u, path, "UnitRadius");

    // These checks come before the general bounds to give the plainer message for a value that is
    // too low; the Bounded calls then add the upper limits. They test the narrowed float, so
    // 1e-60, which becomes 0, is refused as well.
    if (!(p.MaxHealth > 0.0f)) {
        r.Fail(path + ".MaxHealth", "must be above 0");
    }
    if (!(p.AttackPower > 0.0f)) {
        r.Fail(path + ".AttackPower", "must be above 0 (a kind without power never fills a wave)");
    }
    if (!(p.UnitRadius > 0.0f)) {
        r.Fail(path + ".UnitRadius", "must be above 0");
    }
    if (p.AttackRange < 0.0f) {
        r.Fail(path + ".AttackRange", "must be 0 or more");
    }
    if (p.AttackToss < 0.0f) {
        r.Fail(path + ".AttackToss", "must be 0 or more");
    }
    r.Bounded(path + ".MaxHealth", p.MaxHealth, 0.0, true, B::MaxHealth);
    r.Bounded(path + ".AttackPower", p.AttackPower, 0.0, true, B::MaxAttackPower);
    r.Bounded(path + ".UnitRadius", p.UnitRadius, 0.0, true, B::MaxUnitRadius);
    r.Bounded(path + ".AttackRange", p.AttackRange, 0.0, false, B::MaxAttackRange);
    r.Bounded(path + ".AttackToss", p.AttackToss, 0.0, false, B::MaxAttackToss);
    return p;
}

}  // namespace

GameData ParseGameData(const std::string& text, const std::string& source) {
    const Reader r(source);
    json root;
    try {
        root = engine::ParseJsonDocument(text);
    } catch (const engine::JsonDocumentError& ex) {
        if (!ex.Field.empty()) {
            r.Fail(ex.Field, ex.what());
        }
        throw GameDataError(source + ": bad JSON: " + ex.what());
    }
    if (!root.is_object()) {
        r.Fail("(top level)", "must be an object");
    }
    GameData g;
    const json& units = r.Field(root, "", "Units");
    if (!units.is_array()) {
        r.Fail("Units", "must be an array of unit kinds");
    }
    if (units.empty()) {
        r.Fail("Units", "no unit kinds");
    }
    if (units.size() > B::MaxUnitKinds) {
        r.Fail("Units", "at most " + std::to_string(B::MaxUnitKinds) + " unit kinds");
    }
    std::map<std::int32_t, std::size_t> meshes;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string path = "Units[" + std::to_string(i) + "]";
        g.Units.push_back(ReadPrototype(r, units[i], path));
        const std::int32_t mesh = g.Units.back().MeshId;
        if (const auto it = meshes.find(mesh); it != meshes.end()) {
            r.Fail(path + ".MeshId", std::to_string(mesh) + " repeats the MeshId of Units[" +
                                         std::to_string(it->second) + "]");
        }
        meshes.emplace(mesh, i);
    }
    g.MoveSpeed = r.Number(root, "", "MoveSpeed");
    g.UnitViewRange = r.Number(root, "", "UnitViewRange");
    g.StartUnitCount = r.Integer(root, "", "StartUnitCount");
    g.EnemySquadCount = r.Integer(root, "", "EnemySquadCount");
    g.DamageUnitCount = r.Integer(root, "", "DamageUnitCount");
    g.MaxDamageUnitCount = r.Integer(root, "", "MaxDamageUnitCount");
    g.LimitUnits = r.Boolean(root, "", "LimitUnits");
    r.Bounded("MoveSpeed", g.MoveSpeed, 0.0, true, B::MaxMoveSpeed);
    r.Bounded("UnitViewRange", g.UnitViewRange, 0.0, true, B::MaxUnitViewRange);
    r.Bounded("StartUnitCount", g.StartUnitCount, 1, false, B::MaxStartUnitCount);
    r.Bounded("EnemySquadCount", g.EnemySquadCount, 1, false, B::MaxEnemySquadCount);
    r.Bounded("DamageUnitCount", g.DamageUnitCount, 1, false, B::MaxDamageUnitCount);
    r.Bounded("MaxDamageUnitCount", g.MaxDamageUnitCount, 1, false, B::MaxDamageUnitCount);
    return g;
}

GameData LoadGameData(const std::filesystem::path& path) {
    std::error_code ec;
    std::ifstream in;
    // On Linux a directory can be opened as a stream and fails only when read, so it is left
    // unopened and reported as unreadable. An error in this test counts as "not a directory", and
    // the open then decides.
    if (!std::filesystem::is_directory(path, ec)) {
        in.open(path, std::ios::binary);
    }
    if (!in.is_open()) {
        throw GameDataError(path.string() + ": cannot read the file");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw GameDataError(path.string() + ": cannot read the file");
    }
    // An empty file arrives as empty text and is reported as bad JSON.
    return ParseGameData(text.str(), path.string());
}

}  // namespace sim
