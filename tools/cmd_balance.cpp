// throng-tool balance: many seeded solo battles with the bot on the stick, spread over
// worker threads (one headless engine and one world per thread at a time), summed per
// unit kind. Each battle's figures depend only on its seed, and the sums are taken in
// battle order once all have run, so the report is the same whatever the thread count.

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ToolCommand.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/BattleObserver.h"
#include "simulation/BattleRunner.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"
#include "simulation/World.h"

namespace {

// Turns a run of seeds into one balance report. The command at the end loads the tuning data and
// lets worker threads claim battle indices from an atomic counter; each RunBattle result goes into
// the slot of its index. Within a battle FigureCounter fills the per-kind figures from the world's
// callbacks while RunBattle steps the engine and samples the squad. After the threads are joined,
// Sum folds the slots into one Totals, from which PrintTable and WriteReport take their figures. A
// kind index is a position in data.Units throughout, so battles and totals must be sized from the
// same data.
constexpr float FrameTime = 1.0f / 60.0f;
// Also the length of the army vectors in BattleFigures and Totals and the divisor in
// SampleSeconds, so sampling, summing and plotting must share this one value.
constexpr int ArmySamples = 60;  // points of the army-size curve over the ticks asked for

// Serves both for one battle and for the sum over battles. It holds plain sums and counts, so Sum
// can add it field by field; the mean life is worked out only when printed.
struct KindFigures {
    std::int64_t Spawned = 0;
    std::int64_t Killed = 0;  // times a unit of this kind was struck down
    double DamageDealt = 0.0;
    // Units still alive when the battle ends add nothing here, so LifeSum / Killed is the mean
    // over those struck down, not over those spawned.
    double LifeSum = 0.0;  // seconds of game time from spawn or rise to being struck down
    std::vector<std::int64_t> KilledBy;  // by the kind of the unit that struck the blow
};

// Kinds is filled by FigureCounter, the other fields by RunBattle.
struct BattleFigures {
    std::vector<KindFigures> Kinds;
    float Score = 0.0f;
    int TicksSurvived = 0;
    int Continues = 0;
    // Set only by a loss with no continues left; a battle that was continued and then reached its
    // last tick does not count as lost.
    bool Lost = false;
    // Living units of the human squad at each sample tick; -1 once the game was lost.
    std::vector<int> Army;
};

// Counts one battle's spawns, blows and deaths by unit kind.
class FigureCounter : public sim::BattleObserver {
public:
    // The counter is built before the world exists, so it takes a reference to the caller's world
    // pointer. The caller must fill that pointer before the first callback, since OnSpawn reads
    // the game time through it.
    FigureCounter(const sim::GameData& data, BattleFigures& out, const sim::World*& world)
        : _out(out), _world(world) {
        for (std::size_t i = 0; i < data.Units.size(); ++i) {
            // emplace keeps the first entry for a key, so kinds that share a mesh id would be
            // counted under the earliest of them.
            _kindOfMesh.emplace(data.Units[i].MeshId, i);
        }
        // Sized in full here because the callbacks index these vectors without growing them, and
        // Sum reads the same number of kinds from each battle.
        _out.Kinds.assign(data.Units.size(), KindFigures{});
        for (KindFigures& k : _out.Kinds) {
            k.KilledBy.assign(data.Units.size(), 0);
        }
    }

    void OnSpawn(const sim::Unit& unit) override {
        ++_out.Kinds[Kind(unit)].Spawned;
        _born[unit.UnitId] = _world->GameTime();
    }
    // Restarts the life clock without counting a spawn. A unit spawned at 10 s, struck down at 25
    // s, risen at 30 s and struck down again at 42 s gives Spawned 1, Killed 2 and LifeSum 15 + 12
    // = 27.
    void OnRise(const sim::Unit& unit) override { _born[unit.UnitId] = _world->GameTime(); }
    void OnHit(const sim::Unit& attacker, const sim::Unit& victim, float damage,
               bool killed) override {
        KindFigures& a = _out.Kinds[Kind(attacker)];
        // Summed as double, since a float total would begin to lose small hits once it had grown
        // large.
        a.DamageDealt += static_cast<double>(damage);
        if (!killed) {
            return;
        }
        // May be the same entry as `a` when a unit strikes its own kind; that works because the
        // two sides touch different fields.
        KindFigures& v = _out.Kinds[Kind(victim)];
        ++v.Killed;
        ++v.KilledBy[Kind(attacker)];
        // find and not operator[], which would insert a birth time of 0 for an unknown id and
        // credit the whole game time as its life.
        const auto born = _born.find(victim.UnitId);
        if (born != _born.end()) {
            v.LifeSum += static_cast<double>(_world->GameTime() - born->second);
        }
    }

private:
    // at throws for a mesh id missing from the unit table, where operator[] would quietly count
    // the unit under kind 0.
    std::size_t Kind(const sim::Unit& u) const { return _kindOfMesh.at(u.MeshId); }

    BattleFigures& _out;
    const sim::World*& _world;
    std::unordered_map<std::int32_t, std::size_t> _kindOfMesh;
    std::unordered_map<std::uint32_t, float> _born;
};

// One battle of at most `ticks` ticks. A lost game is continued at once, as a watched
// rewarded video would, up to `continues` times; the next loss ends the battle.
BattleFigures RunBattle(engine::Engine& eng, const sim::GameData& data, int ticks,
                        std::uint64_t seed, int continues) {
    BattleFigures out;
    // A squad of 0 units is a real sample, so samples not taken need a value of their own.
    out.Army.assign(ArmySamples, -1);
    const sim::World* watched = nullptr;
    FigureCounter counter(data, out, watched);
    sim::World* world = sim::World::MakeWorld(data, sim::Vec2(0.0f, 0.0f), false, 1, seed);
    // Must come before the counting loop below, whose OnSpawn calls read the game time through
    // this pointer.
    watched = world;
    // Units made with the world have no observer yet: count them here.
    for (const auto& u : world->Units()) {
        counter.OnSpawn(*u);
    }
    // Attached before StartSolo, so that units spawned from there on reach the counter through its
    // callbacks.
    world->Observer = &counter;
    world->StartSolo();
    sim::GameFrame frame;
    int nextSample = 0;
    // Each pass asks the bot for input on the world as it stands, hands it over and runs one
    // engine frame, so the bot reacts to the result of the previous tick.
    for (int tick = 1; tick <= ticks; ++tick) {
        const sim::Player& human = *world->RealPlayers()[0];
        const sim::PlayerInput input = sim::BotInput(*world, human);
        world->SetInput(std::span<const sim::PlayerInput>(&input, 1),
                        sim::BotCameraRect(human.AveragePosition, input.ViewRange()));
        eng.Frame(FrameTime);
        // Sample s is due once tick - 1 reaches s / 60 of the ticks. With 3600 ticks sample 1 is
        // taken at tick 61. With 30 ticks, tick 2 takes samples 1 and 2, which is why this is a
        // loop and not an if.
        while (nextSample < ArmySamples && static_cast<long long>(nextSample) * ticks <=
                                               static_cast<long long>(tick - 1) * ArmySamples) {
            out.Army[static_cast<std::size_t>(nextSample++)] =
                static_cast<int>(world->RealPlayers()[0]->Units.size());
        }
        // Stored before the check for a loss, so the losing tick is included and the score is the
        // one standing at that tick.
        out.TicksSurvived = tick;
        out.Score = world->Score;
        // The frame object is reused from tick to tick, so the flag is read only after GetFrame
        // has reported success; it could otherwise be left from an earlier tick.
        if (world->GetFrame(frame) && frame.GameFinished) {
            if (out.Continues == continues) {
                out.Lost = true;
                break;
            }
            ++out.Continues;
            // These frames are not counted in `tick`, so winding down after a loss costs the
            // battle none of its ticks. The bound of 8 ends the loop even if the world goes on
            // working.
            for (int i = 0; i < 8 && world->IsWorking(); ++i) {
                eng.Frame(FrameTime);  // the tick routine ends with the lost tick
            }
            world->StartAgain();
        }
    }
    // Detached first, so that nothing done while the world is torn down can add to the figures.
    world->Observer = nullptr;
    world->Stop();
    world->DelWorld();
    // The engine goes on to this thread's next battle; work left over by the teardown is given
    // this frame, so it does not run into that battle.
    eng.Frame(FrameTime);
    return out;
}

// Scores and Survived are sorted each on its own, so entry i of one does not belong to the same
// battle as entry i of the other.
struct Totals {
    std::vector<KindFigures> Kinds;
    std::vector<float> Scores;  // sorted
    std::vector<int> Survived;  // ticks, sorted
    int Lost = 0;
    std::int64_t Continues = 0;
    std::vector<double> ArmyMean;  // over the battles still running at each sample
    std::vector<int> ArmyMax;
    std::vector<int> Running;
};

// Floating-point sums depend on the order of addition. Going through the slots by battle index
// gives the same damage and life totals to the last bit, whichever thread played which battle.
Totals Sum(const std::vector<BattleFigures>& battles, std::size_t kinds) {
    Totals t;
    t.Kinds.assign(kinds, KindFigures{});
    for (KindFigures& k : t.Kinds) {
        k.KilledBy.assign(kinds, 0);
    }
    t.ArmyMean.assign(ArmySamples, 0.0);
    t.ArmyMax.assign(ArmySamples, 0);
    t.Running.assign(ArmySamples, 0);
    for (const BattleFigures& b : battles) {
        for (std::size_t i = 0; i < kinds; ++i) {
            const KindFigures& k = b.Kinds[i];
            KindFigures& s = t.Kinds[i];
            s.Spawned += k.Spawned;
            s.Killed += k.Killed;
            s.DamageDealt += k.DamageDealt;
            s.LifeSum += k.LifeSum;
            for (std::size_t j = 0; j < kinds; ++j) {
                s.KilledBy[j] += k.KilledBy[j];
            }
        }
        t.Scores.push_back(b.Score);
        t.Survived.push_back(b.TicksSurvived);
        t.Lost += b.Lost ? 1 : 0;
        t.Continues += b.Continues;
        for (std::size_t i = 0; i < b.Army.size(); ++i) {
            // Battles that are over drop out of the mean instead of pulling it down: with armies
            // of 10 and 20 and one ended battle the mean is 30 / 2 = 15, not 30 / 3.
            if (b.Army[i] < 0) {
                continue;
            }
            t.ArmyMean[i] += b.Army[i];
            t.ArmyMax[i] = std::max(t.ArmyMax[i], b.Army[i]);
            ++t.Running[i];
        }
    }
    for (std::size_t i = 0; i < t.ArmyMean.size(); ++i) {
        // A sample no battle reached keeps mean 0 and Running 0, which avoids 0 / 0; ArmyPlot
        // leaves such samples out.
        if (t.Running[i] > 0) {
            t.ArmyMean[i] /= t.Running[i];
        }
    }
    // Quantile needs sorted input, and ScorePlot takes the lowest and highest score from the two
    // ends.
    std::sort(t.Scores.begin(), t.Scores.end());
    std::sort(t.Survived.begin(), t.Survived.end());
    return t;
}

// The value at fraction q of a sorted list (nearest rank).
template <typename T>
T Quantile(const std::vector<T>& sorted, double q) {
    if (sorted.empty()) {
        return T{};
    }
    const auto n = sorted.size();
    // Picks a value from the list and never interpolates: 10 values and q 0.5 give rank 5, the
    // lower of the two middle ones. q 0 gives rank 0, which the clamp lifts to 1, so it reads the
    // minimum.
    auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(n)));
    rank = std::clamp<std::size_t>(rank, 1, n);
    return sorted[rank - 1];
}

// A kind without a name is shown by its mesh id, such as mesh7. The text is raw, so the HTML code
// passes it through Escape.
std::string KindName(const sim::GameData& data, std::size_t i) {
    const sim::UnitPrototype& p = data.Units[i];
    return p.Name.empty() ? fmt::format("mesh{}", p.MeshId) : p.Name;
}

// With 3600 ticks sample 30 lies at 30 * 3600 / 60 = 1800 ticks, which is 30 s. The cast comes
// first so the product is not formed in int.
double SampleSeconds(int sample, int ticks) {
    return static_cast<double>(sample) * ticks / ArmySamples * FrameTime;
}

// A row is the kind struck down and the "by" columns are the strikers. Each killing blow raises
// one of them together with Killed, so a row's columns add up to its killed figure.
void PrintTable(const sim::GameData& data, const Totals& t, int games, int ticks) {
    const std::size_t kinds = data.Units.size();
    fmt::print("balance: {} battles of at most {} ticks ({:.0f} s of game time each)\n", games,
               ticks, ticks * FrameTime);
    fmt::print("\n{:<14}{:>10}{:>10}{:>14}{:>12}", "kind", "spawned", "killed", "damage", "life s");
    for (std::size_t j = 0; j < kinds; ++j) {
        fmt::print("{:>15}", "by " + KindName(data, j));
    }
    fmt::print("\n");
    for (std::size_t i = 0; i < kinds; ++i) {
        const KindFigures& k = t.Kinds[i];
        // A kind that was never struck down has no mean life and shows 0.00.
        const double life = k.Killed > 0 ? k.LifeSum / static_cast<double>(k.Killed) : 0.0;
        fmt::print("{:<14}{:>10}{:>10}{:>14.0f}{:>12.2f} ", KindName(data, i), k.Spawned, k.Killed,
                   k.DamageDealt, life);
        for (std::size_t j = 0; j < kinds; ++j) {
            fmt::print("{:>15}", k.KilledBy[j]);
        }
        fmt::print("\n");
    }
    fmt::print("\nscore     min {:.1f}  median {:.1f}  p90 {:.1f}  max {:.1f}\n",
               Quantile(t.Scores, 0.0), Quantile(t.Scores, 0.5), Quantile(t.Scores, 0.9),
               Quantile(t.Scores, 1.0));
    // Survived is kept in ticks and turned into seconds only here: 1800 ticks print as 30.0 s.
    fmt::print(
        "survived  min {:.1f} s  median {:.1f} s  max {:.1f} s; lost {} of {}; {} "
        "continues\n",
        Quantile(t.Survived, 0.0) * FrameTime, Quantile(t.Survived, 0.5) * FrameTime,
        Quantile(t.Survived, 1.0) * FrameTime, t.Lost, games, t.Continues);
    fmt::print("\narmy size (mean over running battles, max, running)\n");
    // One sample in six is enough for the console: ten rows, which for 3600 ticks run from 0.0 s
    // to 54.0 s.
    for (int i = 0; i < ArmySamples; i += 6) {
        fmt::print("  {:>7.1f} s {:>8.1f} {:>6} {:>6}\n", SampleSeconds(i, ticks),
                   t.ArmyMean[static_cast<std::size_t>(i)], t.ArmyMax[static_cast<std::size_t>(i)],
                   t.Running[static_cast<std::size_t>(i)]);
    }
}

// ---- HTML report: one page, inline SVG, no scripts or outside files ----

std::string Escape(const std::string& s) {
    // Works byte by byte, so UTF-8 names pass unchanged. The double quote is covered because a
    // title also lands inside the aria-label attribute.
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The margins leave 640 - 56 - 16 = 568 by 300 - 20 - 40 = 240 units to draw in. SVG's y grows
// downward, so the value 0 sits at y 260 and the top of the scale at y 20.
constexpr int PlotW = 640, PlotH = 300, Left = 56, Right = 16, Top = 20, Bottom = 40;

// Leaves the svg element open; the caller adds its marks and must append the closing tag.
std::string Axes(const std::string& title, const std::string& xLabel, double yMax) {
    std::string s = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
        "viewBox=\"0 0 {0} {1}\" role=\"img\" aria-label=\"{2}\" "
        "font-family=\"sans-serif\">\n"
        "<rect width=\"{0}\" height=\"{1}\" fill=\"#fff\"/>\n"
        "<text x=\"{3}\" y=\"14\" font-size=\"13\" font-weight=\"bold\">{2}</text>\n"
        "<line x1=\"{3}\" y1=\"{4}\" x2=\"{5}\" y2=\"{4}\" stroke=\"#333\"/>\n"
        "<line x1=\"{3}\" y1=\"{6}\" x2=\"{3}\" y2=\"{4}\" stroke=\"#333\"/>\n"
        "<text x=\"{7}\" y=\"{8}\" font-size=\"11\" text-anchor=\"middle\">{9}</text>\n",
        PlotW, PlotH, Escape(title), Left, PlotH - Bottom, PlotW - Right, Top,
        (Left + PlotW - Right) / 2, PlotH - 6, Escape(xLabel));
    // Six grid lines at fifths of the scale: yMax 50 is labelled 0, 10, 20, 30, 40 and 50.
    for (int i = 0; i <= 5; ++i) {
        const double v = yMax * i / 5.0;
        const double y = PlotH - Bottom - (PlotH - Bottom - Top) * i / 5.0;
        s += fmt::format(
            "<text x=\"{}\" y=\"{:.1f}\" font-size=\"10\" text-anchor=\"end\">{:g}</text>"
            "<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#ddd\"/>\n",
            Left - 4, y + 3, v, Left, y, PlotW - Right, y);
    }
    return s;
}

// Rounds up to 1, 2, 2.5, 5 or 10 times a power of ten, so the fifths drawn by Axes get short
// labels. For 37 the power is 10 and the first step that reaches it is 5, giving 50; 130 gives
// 200.
double NiceMax(double v) {
    // Written as a negation so that NaN is caught along with zero and negatives. The plots divide
    // by the result, so it must not be 0.
    if (!(v > 0.0)) {
        return 1.0;
    }
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (v <= m * p) {
            return m * p;
        }
    }
    return 10.0 * p;
}

std::string ArmyPlot(const Totals& t, int ticks) {
    double top = 0.0;
    for (std::size_t i = 0; i < t.ArmyMean.size(); ++i) {
        // Scaled by the max curve, which is nowhere below the mean, so both lines fit.
        top = std::max(top, static_cast<double>(t.ArmyMax[i]));
    }
    top = NiceMax(top);
    const double w = PlotW - Left - Right, h = PlotH - Top - Bottom;
    std::string mean, max;
    for (int i = 0; i < ArmySamples; ++i) {
        // Leaving the point out ends the lines where the last battle ended, instead of dropping
        // them to zero.
        if (t.Running[static_cast<std::size_t>(i)] == 0) {
            continue;
        }
        // Divided by 59 and not 60, so the first sample sits on the left edge, x 56, and the last
        // on the right edge, x 624.
        const double x = Left + w * i / (ArmySamples - 1);
        mean += fmt::format("{:.1f},{:.1f} ", x,
                            PlotH - Bottom - h * t.ArmyMean[static_cast<std::size_t>(i)] / top);
        max += fmt::format("{:.1f},{:.1f} ", x,
                           PlotH - Bottom - h * t.ArmyMax[static_cast<std::size_t>(i)] / top);
    }
    std::string s = Axes("Army size over time (mean and max of the running battles)",
                         fmt::format("game time, 0 to {:.0f} s", ticks * FrameTime), top);
    s += fmt::format(
        "<polyline fill=\"none\" stroke=\"#bbb\" stroke-width=\"1.5\" "
        "points=\"{}\"/>\n<polyline fill=\"none\" stroke=\"#00A5CC\" "
        "stroke-width=\"2.5\" points=\"{}\"/>\n"
        "<text x=\"{}\" y=\"36\" font-size=\"11\" fill=\"#00A5CC\">mean</text>\n"
        "<text x=\"{}\" y=\"50\" font-size=\"11\" fill=\"#888\">max</text>\n</svg>\n",
        max, mean, Left + 8, Left + 8);
    return s;
}

std::string ScorePlot(const Totals& t) {
    constexpr int Bins = 20;
    const float lo = t.Scores.empty() ? 0.0f : t.Scores.front();
    // Kept at least one point wide, so equal scores do not divide by zero: if each battle scores
    // 12, the range is 12 to 13 and they all fall into the first bin.
    const float hi = t.Scores.empty() ? 1.0f : std::max(t.Scores.back(), lo + 1.0f);
    std::vector<int> bins(Bins, 0);
    for (float s : t.Scores) {
        // The highest score would land just past the last bin, and min pulls it back. Over 0 to
        // 200, a score of 95 goes to bin 9 and 200 to bin 19.
        const int b = std::min(Bins - 1, static_cast<int>((s - lo) / (hi - lo) * Bins));
        ++bins[static_cast<std::size_t>(b)];
    }
    const double top = NiceMax(*std::max_element(bins.begin(), bins.end()));
    const double w = PlotW - Left - Right, h = PlotH - Top - Bottom;
    std::string s = Axes("Score distribution (battles per score range)",
                         fmt::format("score, {:.0f} to {:.0f}", lo, hi), top);
    for (int i = 0; i < Bins; ++i) {
        const double bh = h * bins[static_cast<std::size_t>(i)] / top;
        // Each bin has 568 / 20 = 28.4 units; the bar is inset by 1 on both sides, which leaves a
        // gap of 2 between bars.
        s += fmt::format(
            "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
            "fill=\"#E0562B\"/>\n",
            Left + w * i / Bins + 1, PlotH - Bottom - bh, w / Bins - 2, bh);
    }
    return s + "</svg>\n";
}

std::string KillsPlot(const sim::GameData& data, const Totals& t) {
    const std::size_t n = t.Kinds.size();
    double top = 0.0;
    for (const KindFigures& k : t.Kinds) {
        top = std::max(top, static_cast<double>(k.Killed));
    }
    top = NiceMax(top);
    const double w = PlotW - Left - Right, h = PlotH - Top - Bottom;
    std::string s = Axes("Units struck down, by kind", "unit kind", top);
    for (std::size_t i = 0; i < n; ++i) {
        // The kinds share the width evenly: four kinds get 142 units each, of which the bar takes
        // the middle 70 percent, with the name centred below it.
        const double bw = w / static_cast<double>(n);
        const double bh = h * static_cast<double>(t.Kinds[i].Killed) / top;
        const double x = Left + bw * static_cast<double>(i);
        s += fmt::format(
            "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
            "fill=\"#5B8C3A\"/><text x=\"{:.1f}\" y=\"{}\" font-size=\"11\" "
            "text-anchor=\"middle\">{}</text>\n",
            x + bw * 0.15, PlotH - Bottom - bh, bw * 0.7, bh, x + bw / 2, PlotH - Bottom + 14,
            Escape(KindName(data, i)));
    }
    return s + "</svg>\n";
}

void WriteReport(const std::string& path, const sim::GameData& data, const Totals& t, int games,
                 int ticks) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
    f << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<title>Throng balance report</title>\n<style>body{font-family:sans-serif;"
         "margin:24px;color:#222}table{border-collapse:collapse}td,th{border:1px solid "
         "#ccc;padding:3px 8px;text-align:right}th:first-child,td:first-child{text-align:"
         "left}svg{display:block;margin:16px 0}</style>\n</head>\n<body>\n"
      << fmt::format("<h1>Balance: {} battles of at most {} ticks</h1>\n", games, ticks)
      << "<table>\n<tr><th>kind</th><th>spawned</th><th>struck down</th><th>damage dealt</th>"
         "<th>mean life (s)</th>";
    for (std::size_t j = 0; j < data.Units.size(); ++j) {
        f << "<th>by " << Escape(KindName(data, j)) << "</th>";
    }
    f << "</tr>\n";
    for (std::size_t i = 0; i < t.Kinds.size(); ++i) {
        const KindFigures& k = t.Kinds[i];
        const double life = k.Killed > 0 ? k.LifeSum / static_cast<double>(k.Killed) : 0.0;
        f << fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{:.0f}</td><td>{:.2f}</td>",
                         Escape(KindName(data, i)), k.Spawned, k.Killed, k.DamageDealt, life);
        for (std::int64_t by : k.KilledBy) {
            f << "<td>" << by << "</td>";
        }
        f << "</tr>\n";
    }
    f << "</table>\n"
      << fmt::format(
             "<p>Score: min {:.1f}, median {:.1f}, p90 {:.1f}, max {:.1f}. Lost {} of "
             "{} battles.</p>\n",
             Quantile(t.Scores, 0.0), Quantile(t.Scores, 0.5), Quantile(t.Scores, 0.9),
             Quantile(t.Scores, 1.0), t.Lost, games, t.Continues)
      << ArmyPlot(t, ticks) << ScorePlot(t) << KillsPlot(data, t) << "</body>\n</html>\n";
    // A write error such as a full disk may show only when the buffer is written out. The stream's
    // destructor would drop it silently, so the flush is made and checked here.
    if (!f.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

ToolRegistration balanceCmd(
    "balance",
    "Runs N seeded solo battles with the bot on the stick over K threads and reports, per "
    "unit kind, spawns, deaths by killer, damage and life time, plus scores and army size",
    [](CLI::App& cmd) {
        struct Args {
            int Games = 100;
            int Ticks = 3600;
            int Threads = 1;
            int Continues = 0;
            std::uint64_t Seed = 1;
            std::string Data;
            std::string Report;
        };
        auto args = std::make_shared<Args>();
        cmd.add_option("--games", args->Games, "battles to run")->check(CLI::Range(1, 1000000));
        cmd.add_option("--ticks", args->Ticks, "most ticks per battle (60 per second)")
            ->check(CLI::Range(1, 10000000));
        cmd.add_option("--threads", args->Threads, "worker threads")->check(CLI::Range(1, 256));
        cmd.add_option("--continues", args->Continues,
                       "lost games continued at once, per battle, before a loss ends it")
            ->check(CLI::Range(0, 1000000));
        cmd.add_option("--seed", args->Seed, "seed of the first battle; battle i uses seed + i");
        cmd.add_option("--game-data", args->Data, "tuning asset (default: the game's)");
        cmd.add_option("--report", args->Report, "also write an HTML page with plots here");
        return [args] {
            const sim::GameData data = sim::LoadGameData(
                args->Data.empty() ? engine::GameDataPath() : std::filesystem::path(args->Data));
            sim::UnitPosition::ParallelInit();
            sim::UnitPosition::WaitReady();
            std::vector<BattleFigures> battles(static_cast<std::size_t>(args->Games));
            std::atomic<int> next{0};
            std::atomic<int> done{0};
            std::mutex progressMutex;
            const bool tty = isatty(fileno(stderr)) != 0;
            const auto t0 = std::chrono::steady_clock::now();
            auto worker = [&] {
                // Each thread its own copy of the asset (a kind caches its power on
                // first use) and its own engine.
                const sim::GameData own = data;
                engine::HeadlessEngine eng(FrameTime);
                for (int i = next++; i < args->Games; i = next++) {
                    battles[static_cast<std::size_t>(i)] =
                        RunBattle(eng.GetEngine(), own, args->Ticks,
                                  args->Seed + static_cast<std::uint64_t>(i), args->Continues);
                    const int finished = ++done;
                    std::lock_guard lock(progressMutex);
                    if (tty) {
                        std::fprintf(stderr, "\rbalance: %d/%d battles", finished, args->Games);
                    } else if (finished % std::max(1, args->Games / 10) == 0 ||
                               finished == args->Games) {
                        std::fprintf(stderr, "balance: %d/%d battles\n", finished, args->Games);
                    }
                }
            };
            std::vector<std::thread> pool;
            for (int k = 0; k < args->Threads; ++k) {
                pool.emplace_back(worker);
            }
            for (std::thread& t : pool) {
                t.join();
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::int64_t ticksRun = 0;
            for (const BattleFigures& b : battles) {
                ticksRun += b.TicksSurvived;
            }
            std::fprintf(stderr, "%sbalance: %lld ticks in %.2f s on %d threads: %.0f ticks/s\n",
                         tty ? "\n" : "", static_cast<long long>(ticksRun), seconds, args->Threads,
                         static_cast<double>(ticksRun) / seconds);
            const Totals totals = Sum(battles, data.Units.size());
            PrintTable(data, totals, args->Games, args->Ticks);
            if (!args->Report.empty()) {
                WriteReport(args->Report, data, totals, args->Games, args->Ticks);
                std::fprintf(stderr, "balance: report written to %s\n", args->Report.c_str());
            }
            return 0;
        };
    });

}  // namespace
