// Two music loops, composed as step patterns (sixteenth notes) and rendered with a few
// synth voices and a synthesized drum kit. A loop is periodic by construction: notes
// that ring past the end of the loop are folded back onto its start, and the effects
// (echo, reverb) run over the loop twice so that their second pass, the one kept,
// starts from the state in which the loop ends.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "content/sound/GameSounds.h"
#include "content/sound/SoundRandom.h"
#include "content/sound/Synth.h"
#include "engine/core/Jobs.h"

namespace sound {

using namespace synth;

namespace {

constexpr double MusicPeak = 0.6;
// The drive layer plays over the battle music: quieter, so that the two stay clear of
// clipping together.
constexpr double DriveLayerPeak = 0.4;

// A loop of steps (sixteenth notes of a whole number of samples each, so that every
// step starts exactly on a sample and the bars add up to the loop exactly).
class Loop {
public:
    Loop(int stepSamples, int steps)
        : _step(stepSamples), _length(std::size_t(stepSamples) * steps) {}

    double StepSeconds() const { return double(_step) / Rate; }
    std::size_t Length() const { return _length; }
    // The sample at which a step starts, within the loop.
    std::size_t SampleAt(double step) const {
        return std::size_t(std::lround(step * _step)) % _length;
    }

private:
    int _step;
    std::size_t _length;
};

// ---- Rendering a loop a section at a time -----------------------------------------
//
// A whole loop held as one double-precision signal per bus costs over 20 MB a bus, so a
// loop is rendered one section of its timeline at a time. Every section runs the whole
// composition again with a fresh random source: a note that reaches into the section
// is rendered and mixed in, any other note only skips the draws its rendering would
// take. Each note is therefore exactly the note of a whole-loop render, and each sample
// sums the same notes in the same order: the samples do not depend on the sections.

// A note described before it is rendered.
struct Take {
    std::size_t Length = 0;   // samples
    std::uint64_t Draws = 0;  // draws its rendering takes from the composition's source
    // Renders the note into scratch and returns it, or returns a note rendered before.
    std::function<const Signal&(Signal& scratch)> Render;
};

constexpr int MaxBuses = 8;
constexpr unsigned Bus(int bus) {
    return 1u << bus;
}
constexpr unsigned AllBuses = (1u << MaxBuses) - 1;

// One stretch [From, From + Size) of a loop's timeline, with the buses that are wanted.
class Section {
public:
    Section(const Loop& loop, std::size_t from, std::size_t to, unsigned buses, std::uint64_t seed)
        : _loop(loop), _from(from), _to(to), _buses(buses), _rng(seed) {
        for (int b = 0; b < MaxBuses; ++b) {
            if ((buses & Bus(b)) != 0) {
                _bus[std::size_t(b)].assign(to - from, 0.0);
            }
        }
    }

    // The composition's random source for this pass, seeded afresh.
    SoundRandom& Rng() { return _rng; }
    std::size_t From() const { return _from; }
    std::size_t Size() const { return _to - _from; }
    Signal& Samples(int bus) { return _bus[std::size_t(bus)]; }

    // Mixes a note in at a step; whatever reaches past the end of the loop continues
    // at its start.
    void Add(int bus, double step, const Take& note, double gain) {
        const std::size_t n = _loop.Length();
        const std::size_t at = _loop.SampleAt(step);
        if ((_buses & Bus(bus)) == 0 || !Reaches(at, note.Length)) {
            _rng.Skip(note.Draws);
            return;
        }
        const std::uint64_t before = _rng.Draws();
        Signal scratch;
        const Signal& x = note.Render(scratch);
        if (x.size() != note.Length || _rng.Draws() - before != note.Draws) {
            throw std::logic_error("music: a note's length or draws differ from its description");
        }
        Signal& out = _bus[std::size_t(bus)];
        std::size_t pos = at;
        for (double v : x) {
            if (pos >= _from && pos < _to) {
                out[pos - _from] += gain * v;
            }
            if (++pos == n) {
                pos = 0;
            }
        }
    }

private:
    // Whether a note of `length` samples from sample `at` touches the section.
    bool Reaches(std::size_t at, std::size_t length) const {
        const std::size_t n = _loop.Length();
        if (length >= n) {
            return length > 0;
        }
        const auto overlaps = [&](std::size_t a, std::size_t b) { return a < _to && _from < b; };
        const std::size_t end = at + length;
        return overlaps(at, std::min(end, n)) || (end > n && overlaps(0, end - n));
    }

    const Loop& _loop;
    std::size_t _from, _to;
    unsigned _buses;
    SoundRandom _rng;
    std::array<Signal, MaxBuses> _bus;
};

// About 4 s: a section's buses stay a few megabytes, and few notes cross into the next.
constexpr std::size_t SectionSamples = 4 * Rate;
// Sections composed ahead of the one being used, side by side on the engine's workers.
constexpr std::size_t SectionsAhead = 4;

// Runs compose over [from, to) in sections, each with the wanted buses, and hands each
// section to use, in order. The sections are composed on the engine's job pool (each
// pass has its own random source and note cache), a few ahead of the one in use, so
// that the buses held stay bounded; use runs here.
template <typename Compose, typename Use>
void ForSections(const Loop& loop, std::uint64_t seed, std::size_t from, std::size_t to,
                 unsigned buses, const Compose& compose, const Use& use) {
    struct Pending {
        std::unique_ptr<Section> Part;
        std::exception_ptr Error;
        engine::JobHandle Job;
    };
    std::deque<Pending> ahead;
    std::size_t next = from;
    while (next < to || !ahead.empty()) {
        while (next < to && ahead.size() < SectionsAhead) {
            const std::size_t end = std::min(to, next + SectionSamples);
            ahead.push_back({std::make_unique<Section>(loop, next, end, buses, seed), nullptr, {}});
            Pending& p = ahead.back();
            Section* part = p.Part.get();
            std::exception_ptr* error = &p.Error;
            p.Job = engine::JobSystem::Instance().Schedule([part, error, &compose] {
                try {
                    compose(*part);
                } catch (...) {
                    *error = std::current_exception();
                }
            });
            next = end;
        }
        Pending& first = ahead.front();
        first.Job.Complete();
        if (first.Error) {
            // The others still point at their sections and at compose: let them finish.
            for (Pending& p : ahead) {
                p.Job.Complete();
            }
            std::rethrow_exception(first.Error);
        }
        use(*first.Part);
        ahead.pop_front();
    }
}

// How far before the loop's end a stateful effect starts, so that it reaches (to well
// below hearing) the state in which the loop ends before the pass that is kept: `memory`
// seconds, which must cover the effect's decay.
std::size_t PrimeFrom(const Loop& loop, double memory) {
    return loop.Length() - std::min(loop.Length(), std::size_t(SamplesFor(memory)));
}

// Feedback delay with a darkening low-pass in the loop; returns dry + wet.
class Echo {
public:
    Echo(int delay, double feedback, double wet, double dampHz)
        : _line(std::size_t(delay), 0.0), _feedback(feedback), _wet(wet), _damp(dampHz) {}
    // Seconds until the echoes have died down below -100 dB.
    double Memory() const {
        return double(_line.size()) / Rate *
               (1.0 + std::ceil(std::log(1e-5) / std::log(_feedback)));
    }
    double Process(double x) {
        const double delayed = _line[_at];
        _line[_at] = x + _feedback * _damp.LowPass(delayed);
        if (++_at == _line.size()) {
            _at = 0;
        }
        return x + _wet * delayed;
    }

private:
    std::vector<double> _line;
    std::size_t _at = 0;
    double _feedback, _wet;
    OnePole _damp;
};

// A small mono Schroeder reverb: four damped feedback combs in parallel, then two
// all-passes (delay lengths of the well-known Freeverb tuning); returns the wet signal.
class Reverb {
public:
    Reverb() {
        for (int len : {1116, 1277, 1422, 1617}) {
            _combs.push_back({std::vector<double>(std::size_t(len), 0.0)});
        }
        for (int len : {556, 441}) {
            _allpasses.push_back({std::vector<double>(std::size_t(len), 0.0)});
        }
    }
    // Each comb's amplitude falls by 0.82 at least every 37 ms (the longest comb): -100 dB
    // within 2.2 s.
    static constexpr double Memory = 2.5;

    double Process(double x) {
        double sum = 0.0;
        for (Line& c : _combs) {
            const double out = c.Buffer[c.At];
            c.Store = out * (1.0 - Damp) + c.Store * Damp;
            c.Buffer[c.At] = x + c.Store * Feedback;
            if (++c.At == c.Buffer.size()) {
                c.At = 0;
            }
            sum += out;
        }
        double y = 0.25 * sum;
        for (Line& a : _allpasses) {
            const double out = a.Buffer[a.At];
            a.Buffer[a.At] = y + 0.5 * out;
            if (++a.At == a.Buffer.size()) {
                a.At = 0;
            }
            y = out - y;
        }
        return y;
    }

private:
    static constexpr double Feedback = 0.82;
    static constexpr double Damp = 0.3;
    struct Line {
        std::vector<double> Buffer;
        std::size_t At = 0;
        double Store = 0.0;
    };
    std::vector<Line> _combs;
    std::vector<Line> _allpasses;
};

// Attack, hold, release envelope with raised-cosine ramps: 0 at t = 0 and at
// t = hold + release.
double Ahr(double t, double attack, double hold, double release) {
    if (t < hold) {
        return SmoothStep(t / attack);
    }
    return SmoothStep(std::min(1.0, hold / attack)) * (1.0 - SmoothStep((t - hold) / release));
}

// ---- Voices ----------------------------------------------------------------------

// Soft mallet (marimba-like): fundamental, a quiet octave and a fourth harmonic.
Signal Mallet(double hz, SoundRandom& rng) {
    Signal s(SamplesFor(1.6), 0.0);
    AddPartial(s, 0.0, hz, 1.0, 0.4, 0.003, rng.Range(0.0, TwoPi));
    AddPartial(s, 0.0, 2.0 * hz, 0.22, 0.18, 0.002, rng.Range(0.0, TwoPi));
    AddPartial(s, 0.0, 4.0 * hz, 0.14, 0.06, 0.001, rng.Range(0.0, TwoPi));
    return s;
}

// Warm pad: two detuned saws per note, darkened by two one-pole low-passes.
Signal Pad(const std::vector<int>& notes, double hold, double attack, double cutoff,
           SoundRandom& rng) {
    const double release = 0.5;
    Signal s(SamplesFor(hold + release), 0.0);
    for (int note : notes) {
        const double hz = NoteHz(note);
        Oscillator a(rng.Uniform()), b(rng.Uniform());
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] += a.Saw(hz * 0.997) + b.Saw(hz * 1.003);
        }
    }
    OnePole lp1(cutoff), lp2(cutoff);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        s[i] = Ahr(t, attack, hold, release) * lp2.LowPass(lp1.LowPass(s[i])) / notes.size();
    }
    return s;
}

// Bass: a saw with a sine an octave below, under a resonant low-pass whose cutoff
// snaps open at the note's start and closes again (bright: how far it opens).
Signal Bass(double hz, double hold, double bright) {
    const double release = 0.04;
    Signal s(SamplesFor(hold + release), 0.0);
    Oscillator saw, sub;
    Svf filter;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        if (i % 8 == 0) {
            filter.Set(140.0 + bright * 1600.0 * std::exp(-t / 0.08), 1.4);
        }
        const double x = filter.Process(saw.Saw(hz)).Low + 0.5 * sub.Sine(0.5 * hz);
        const double level = 0.7 + 0.3 * std::exp(-t / 0.12);
        s[i] = level * Ahr(t, 0.003, hold, release) * x;
    }
    return s;
}

// Lead: a narrow pulse under a low-pass, with a little vibrato on longer notes.
Signal Pulse(double hz, double hold, double cutoff) {
    const double release = 0.05;
    Signal s(SamplesFor(hold + release), 0.0);
    Oscillator osc, lfo;
    Svf filter;
    filter.Set(cutoff, 0.9);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double vibrato = 1.0 + 0.004 * SmoothStep((t - 0.15) / 0.2) * lfo.Sine(5.5);
        s[i] = Ahr(t, 0.004, hold, release) * filter.Process(osc.Square(hz * vibrato, 0.3)).Low;
    }
    return s;
}

// Breathy flute: sine with a soft third harmonic, breath noise and delayed vibrato.
Signal Flute(double hz, double hold, SoundRandom& rng) {
    const double release = 0.12;
    Signal s(SamplesFor(hold + release), 0.0);
    Oscillator lfo;
    Biquad breath = Biquad::BandPass(2.0 * hz, 2.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double vibrato = 1.0 + 0.006 * SmoothStep((t - 0.2) / 0.3) * lfo.Sine(5.0);
        const double tone = std::sin(phase) + 0.12 * std::sin(3.0 * phase);
        s[i] = Ahr(t, 0.05, hold, release) * (tone + 0.25 * breath.Process(rng.Noise()));
        phase += TwoPi * hz * vibrato / Rate;
    }
    return s;
}

// Horn: two detuned saws whose low-pass opens over the attack, with vibrato.
Signal Horn(double hz, double hold, SoundRandom& rng) {
    const double release = 0.1;
    Signal s(SamplesFor(hold + release), 0.0);
    Oscillator a(rng.Uniform()), b(rng.Uniform()), lfo;
    Svf filter;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double vibrato = 1.0 + 0.005 * SmoothStep((t - 0.2) / 0.25) * lfo.Sine(5.2);
        if (i % 8 == 0) {
            filter.Set(700.0 + 1900.0 * SmoothStep(t / 0.09), 1.1);
        }
        const double x = a.Saw(hz * vibrato * 0.998) + b.Saw(hz * vibrato * 1.002);
        s[i] = Ahr(t, 0.03, hold, release) * 0.5 * filter.Process(x).Low;
    }
    return s;
}

// ---- Drums -----------------------------------------------------------------------

Signal Kick() {
    Signal s(SamplesFor(0.4), 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double env = SmoothStep(t / 0.001) * std::exp(-t / 0.13);
        s[i] = Saturate(1.3 * env * std::sin(phase), 1.5);
        phase += TwoPi * (48.0 + 110.0 * std::exp(-t / 0.028)) / Rate;
    }
    return s;
}

// Noise through a filter with a short attack and an exponential decay.
Signal NoiseHit(double seconds, double decay, Biquad filter, SoundRandom& rng) {
    Signal s(SamplesFor(seconds), 0.0);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        s[i] = SmoothStep(t / 0.0008) * std::exp(-t / decay) * filter.Process(rng.Noise());
    }
    return s;
}

Signal Snare(SoundRandom& rng) {
    Signal s = NoiseHit(0.35, 0.07, Biquad::HighPass(1400.0, 0.7), rng);
    for (double& x : s) {
        x *= 0.8;
    }
    AddPartial(s, 0.0, 185.0, 0.6, 0.05, 0.001);
    AddPartial(s, 0.0, 330.0, 0.3, 0.03, 0.001);
    return s;
}

Signal HiHat(double decay, SoundRandom& rng) {
    Signal s = NoiseHit(decay * 8.0, decay, Biquad::HighPass(7000.0, 0.8), rng);
    return s;
}

Signal Shaker(SoundRandom& rng) {
    Signal s(SamplesFor(0.08), 0.0);
    Biquad band = Biquad::BandPass(6500.0, 1.2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        s[i] = SmoothStep(t / 0.006) * std::exp(-t / 0.018) * band.Process(rng.Noise());
    }
    return s;
}

Signal Crash(SoundRandom& rng) {
    Signal s = NoiseHit(2.0, 0.45, Biquad::HighPass(4000.0, 0.7), rng);
    for (double ratio : {1.0, 1.41, 1.93, 2.37}) {
        AddPartial(s, 0.0, 3100.0 * ratio, 0.06, 0.5, 0.001, rng.Range(0.0, TwoPi));
    }
    return s;
}

Signal Tom(double hz, SoundRandom& rng) {
    Signal s(SamplesFor(0.5), 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double env = SmoothStep(t / 0.001) * std::exp(-t / 0.16);
        s[i] = env * std::sin(phase);
        phase += TwoPi * hz * (1.0 + 0.5 * std::exp(-t / 0.04)) / Rate;
    }
    Signal skin = NoiseHit(0.05, 0.01, Biquad::LowPass(3000.0, 0.7), rng);
    for (std::size_t i = 0; i < skin.size(); ++i) {
        s[i] += 0.3 * skin[i];
    }
    return s;
}

// ---- Notes as takes: each voice's length and draws, next to how it is rendered ----

std::size_t Samples(double seconds) {
    return std::size_t(SamplesFor(seconds));
}

Take MalletTake(double hz, SoundRandom& rng) {
    return {Samples(1.6), 3,
            [hz, &rng](Signal& out) -> const Signal& { return out = Mallet(hz, rng); }};
}

Take PadTake(std::vector<int> notes, double hold, double attack, double cutoff, SoundRandom& rng) {
    const std::uint64_t draws = 2 * notes.size();
    return {Samples(hold + 0.5), draws,
            [notes = std::move(notes), hold, attack, cutoff, &rng](Signal& out) -> const Signal& {
                return out = Pad(notes, hold, attack, cutoff, rng);
            }};
}

Take FluteTake(double hz, double hold, SoundRandom& rng) {
    return {Samples(hold + 0.12), Samples(hold + 0.12),
            [hz, hold, &rng](Signal& out) -> const Signal& { return out = Flute(hz, hold, rng); }};
}

Take HornTake(double hz, double hold, SoundRandom& rng) {
    return {Samples(hold + 0.1), 2,
            [hz, hold, &rng](Signal& out) -> const Signal& { return out = Horn(hz, hold, rng); }};
}

Take KickTake() {
    return {Samples(0.4), 0, [](Signal& out) -> const Signal& { return out = Kick(); }};
}

// A note rendered once and kept by the caller.
Take Rendered(const Signal& note) {
    return {note.size(), 0, [&note](Signal&) -> const Signal& { return note; }};
}

Take NoiseHitTake(double seconds, double decay, Biquad filter, SoundRandom& rng) {
    return {Samples(seconds), Samples(seconds),
            [seconds, decay, filter, &rng](Signal& out) -> const Signal& {
                return out = NoiseHit(seconds, decay, filter, rng);
            }};
}

Take SnareTake(SoundRandom& rng) {
    return {Samples(0.35), Samples(0.35),
            [&rng](Signal& out) -> const Signal& { return out = Snare(rng); }};
}

Take HiHatTake(double decay, SoundRandom& rng) {
    return {Samples(decay * 8.0), Samples(decay * 8.0),
            [decay, &rng](Signal& out) -> const Signal& { return out = HiHat(decay, rng); }};
}

Take ShakerTake(SoundRandom& rng) {
    return {Samples(0.08), Samples(0.08),
            [&rng](Signal& out) -> const Signal& { return out = Shaker(rng); }};
}

Take CrashTake(SoundRandom& rng) {
    return {Samples(2.0), Samples(2.0) + 4,
            [&rng](Signal& out) -> const Signal& { return out = Crash(rng); }};
}

Take TomTake(double hz, SoundRandom& rng) {
    return {Samples(0.5), Samples(0.05),
            [hz, &rng](Signal& out) -> const Signal& { return out = Tom(hz, rng); }};
}

struct Note {
    double Step;    // start, in steps from the start of the bar
    int Pitch;      // MIDI note number
    double Length;  // in steps
};

// The voices without chance (pulse, bass) give the same note for the same pitch and
// length: a long arrangement repeats them hundreds of times, so each is rendered once,
// when a section first needs it, and kept for the other sections.
class NoteCache {
public:
    Take PulseNote(int pitch, double hold, double cutoff) {
        return Get('p', pitch, hold, cutoff, Samples(hold + 0.05),
                   [=] { return Pulse(NoteHz(pitch), hold, cutoff); });
    }
    Take BassNote(int pitch, double hold, double bright) {
        return Get('b', pitch, hold, bright, Samples(hold + 0.04),
                   [=] { return Bass(NoteHz(pitch), hold, bright); });
    }

private:
    template <typename Make>
    Take Get(char voice, int pitch, double a, double b, std::size_t length, Make make) {
        const auto key = std::make_tuple(voice, pitch, a, b);
        return {length, 0, [this, key, make](Signal&) -> const Signal& {
                    auto it = _notes.find(key);
                    if (it == _notes.end()) {
                        it = _notes.emplace(key, make()).first;
                    }
                    return it->second;
                }};
    }
    std::map<std::tuple<char, int, double, double>, Signal> _notes;
};

}  // namespace

// Menu: calm, in D major at 90 beats a minute; 24 bars (64 s) in four sections, so that
// the loop is not heard as one:
//   intro   4 bars  D A Bm G        pad and mallet alone, the shaker coming in
//   verse   8 bars  D A Bm G D A G A  the whole band: pad, mallet arpeggio with echo,
//                                   round bass, brushed percussion
//   bridge  4 bars  Em G Bm A       the arpeggio thins to half notes over a held bass
//   chorus  8 bars  as the verse    with a flute: an answer phrase, then the tune
SoundBuffer MakeMenuMusic() {
    constexpr std::uint64_t seed = 0x4D45'4E55ull;
    enum Part { Intro, Verse, Bridge, Chorus };
    struct Chord {
        int Bass;
        std::vector<int> Pad;
        std::array<int, 4> Arp;
    };
    const Chord d{38, {57, 62, 66, 69}, {74, 78, 81, 86}};
    const Chord a{33, {57, 61, 64, 69}, {69, 73, 76, 81}};
    const Chord bm{35, {59, 62, 66, 71}, {71, 74, 78, 83}};
    const Chord g{31, {55, 62, 67, 71}, {67, 71, 74, 79}};
    const Chord em{40, {55, 59, 64, 67}, {67, 71, 76, 79}};
    struct Bar {
        const Chord* Harmony;
        Part Section;
        int Index;  // bar within its section
    };
    std::vector<Bar> plan;
    auto section = [&](Part part, std::initializer_list<const Chord*> chords) {
        int i = 0;
        for (const Chord* c : chords) {
            plan.push_back({c, part, i++});
        }
    };
    section(Intro, {&d, &a, &bm, &g});
    section(Verse, {&d, &a, &bm, &g, &d, &a, &g, &a});
    section(Bridge, {&em, &g, &bm, &a});
    section(Chorus, {&d, &a, &bm, &g, &d, &a, &g, &a});
    const int bars = static_cast<int>(plan.size());
    const Loop loop(7350, bars * 16);  // 90 beats a minute: 44100 * 60 / 90 / 4
    const double step = loop.StepSeconds();

    static constexpr int arpOrder[8] = {0, 1, 2, 3, 1, 2, 3, 2};
    // The tune (second half of the chorus) and the phrase that answers the verse
    // before it (first half).
    static const std::vector<Note> tune[4] = {
        {{0, 78, 6}, {6, 76, 2}, {8, 74, 4}, {12, 81, 4}},
        {{0, 76, 8}, {8, 73, 4}, {12, 76, 4}},
        {{0, 74, 6}, {6, 71, 2}, {8, 74, 4}, {12, 79, 4}},
        {{0, 76, 8}, {8, 69, 8}},
    };
    static const std::vector<Note> answer[4] = {
        {{4, 69, 4}, {8, 74, 4}, {12, 78, 4}},
        {{0, 76, 6}, {6, 73, 2}, {8, 69, 8}},
        {{4, 71, 4}, {8, 74, 4}, {12, 78, 4}},
        {{0, 79, 4}, {4, 78, 4}, {8, 76, 8}},
    };

    enum { PadBus, MalletBus, BassBus, DrumBus, FluteBus };
    const auto compose = [&](Section& sec) {
        SoundRandom& rng = sec.Rng();
        NoteCache notes;
        for (int bar = 0; bar < bars; ++bar) {
            const Bar& b = plan[static_cast<std::size_t>(bar)];
            const Chord& c = *b.Harmony;
            const double at = bar * 16.0;
            const bool full = b.Section == Verse || b.Section == Chorus;
            sec.Add(PadBus, at,
                    PadTake(c.Pad, 16 * step, 0.35, b.Section == Bridge ? 1500.0 : 1900.0, rng),
                    b.Section == Intro ? 1.15 : 1.0);
            if (b.Section == Bridge) {
                for (int e = 0; e < 2; ++e) {
                    sec.Add(MalletBus, at + 8 * e, MalletTake(NoteHz(c.Arp[e == 0 ? 0 : 2]), rng),
                            0.9);
                }
            } else {
                for (int e = 0; e < 8; ++e) {
                    sec.Add(MalletBus, at + 2 * e, MalletTake(NoteHz(c.Arp[arpOrder[e]]), rng),
                            e == 0 ? 1.0 : 0.75);
                }
            }
            if (b.Section == Bridge) {
                sec.Add(BassBus, at, notes.BassNote(c.Bass, 15 * step, 0.2), 0.9);
            } else if (full || b.Index >= 2) {
                sec.Add(BassBus, at, notes.BassNote(c.Bass, 7 * step, 0.3), 1.0);
                sec.Add(BassBus, at + 8, notes.BassNote(c.Bass, 3 * step, 0.2), 0.8);
                sec.Add(BassBus, at + 12, notes.BassNote(c.Bass + 7, 3 * step, 0.2), 0.8);
            } else {
                sec.Add(BassBus, at, notes.BassNote(c.Bass, 15 * step, 0.25), 0.85);
            }
            if (full) {
                sec.Add(DrumBus, at, KickTake(), 0.7);
                sec.Add(DrumBus, at + 10, KickTake(), 0.5);
                sec.Add(DrumBus, at + 4,
                        NoiseHitTake(0.2, 0.035, Biquad::BandPass(2200.0, 1.0), rng), 0.5);
                sec.Add(DrumBus, at + 12,
                        NoiseHitTake(0.2, 0.035, Biquad::BandPass(2200.0, 1.0), rng), 0.5);
            } else if (b.Section == Bridge) {
                sec.Add(DrumBus, at, KickTake(), 0.45);
            }
            if (full || b.Index >= 2) {
                const double shake = full ? 1.0 : 0.6;
                for (int e = 0; e < 8; ++e) {
                    sec.Add(DrumBus, at + 2 * e, ShakerTake(rng),
                            (e % 2 == 1 ? 1.1 : 0.55) * shake);
                }
            }
            if (b.Section == Chorus) {
                const std::vector<Note>& phrase = b.Index < 4 ? answer[b.Index] : tune[b.Index - 4];
                for (const Note& n : phrase) {
                    sec.Add(FluteBus, at + n.Step,
                            FluteTake(NoteHz(n.Pitch), (n.Length - 0.5) * step, rng), 1.0);
                }
            }
        }
    };

    // The mallet's echo feeds the reverb's send, so the reverb's state where the loop
    // ends needs the echo run over the whole loop first: the echo is primed on the
    // mallet's last stretch, run over the loop (the send formed only near its end, to
    // prime the reverb), then started again from its primed state for the pass kept.
    const std::size_t n = loop.Length();
    Echo echo(3 * 7350, 0.35, 0.45, 2500.0);  // dotted eighth
    ForSections(loop, seed, PrimeFrom(loop, echo.Memory()), n, Bus(MalletBus), compose,
                [&](Section& sec) {
                    for (double x : sec.Samples(MalletBus)) {
                        echo.Process(x);
                    }
                });
    const Echo primedEcho = echo;
    const auto sendOf = [](Section& sec, std::size_t i) {
        double send = 0.0;
        send += 0.5 * sec.Samples(PadBus)[i];
        send += 0.5 * sec.Samples(MalletBus)[i];
        send += 0.6 * sec.Samples(FluteBus)[i];
        return send;
    };
    Reverb reverb;
    const std::size_t reverbFrom = PrimeFrom(loop, Reverb::Memory);
    ForSections(loop, seed, 0, reverbFrom, Bus(MalletBus), compose, [&](Section& sec) {
        for (double x : sec.Samples(MalletBus)) {
            echo.Process(x);
        }
    });
    ForSections(loop, seed, reverbFrom, n, Bus(PadBus) | Bus(MalletBus) | Bus(FluteBus), compose,
                [&](Section& sec) {
                    for (std::size_t i = 0; i < sec.Size(); ++i) {
                        double& mallet = sec.Samples(MalletBus)[i];
                        mallet = echo.Process(mallet);
                        reverb.Process(sendOf(sec, i));
                    }
                });

    echo = primedEcho;
    Signal master(n, 0.0);
    ForSections(loop, seed, 0, n, AllBuses, compose, [&](Section& sec) {
        for (std::size_t i = 0; i < sec.Size(); ++i) {
            double& mallet = sec.Samples(MalletBus)[i];
            mallet = echo.Process(mallet);
            const double send = reverb.Process(sendOf(sec, i));
            double& out = master[sec.From() + i];
            out += 0.32 * sec.Samples(PadBus)[i];
            out += 0.28 * mallet;
            out += 0.4 * sec.Samples(BassBus)[i];
            out += 0.55 * sec.Samples(DrumBus)[i];
            out += 0.3 * sec.Samples(FluteBus)[i];
            out += 0.35 * send;
        }
    });
    return FinishLoop("music_menu", std::move(master), MusicPeak);
}

// Battle: driving, in D minor at 140 beats a minute; 36 bars (62 s) in six sections:
//   intro       4 bars  Dm Bb C A       pad, held bass and hi-hats; the pulse
//                                       ostinato and the kick come in; a tom fill
//   groove      8 bars  Dm Bb C A Dm Bb Gm A  pumping octave bass, sixteenth-note pulse
//                                       ostinato with echo, pad, the full drum kit
//   horns       8 bars  as the groove   with the horns: a call, then the tune
//   bridge      4 bars  Gm Eb F A       half-time drums, held bass, a slow pulse line
//   groove II   8 bars  as the groove   the ostinato turned and an octave up in its
//                                       second half, the tune answered low
//   turnaround  4 bars  Dm Bb Gm A      the kit thins out into a tom run that leads
//                                       back into the intro
namespace {

// The battle loop's form, shared by the music and its drive layer.
enum class BattlePart { Intro, Groove, Horns, Bridge, Groove2, Turnaround };
struct BattleChord {
    int Bass;
    std::vector<int> Pad;
    std::array<int, 4> Arp;
};
struct BattleBar {
    const BattleChord* Harmony;
    BattlePart Section;
    int Index;  // bar within its section
};

std::vector<BattleBar> BattlePlan() {
    static const BattleChord dm{38, {62, 65, 69}, {74, 77, 81, 86}};
    static const BattleChord bb{34, {62, 65, 70}, {70, 74, 77, 82}};
    static const BattleChord c{36, {64, 67, 72}, {72, 76, 79, 84}};
    static const BattleChord a{33, {61, 64, 69}, {69, 73, 76, 81}};
    static const BattleChord gm{31, {62, 67, 70}, {67, 70, 74, 79}};
    static const BattleChord eb{39, {63, 67, 70}, {75, 79, 82, 87}};
    static const BattleChord f{41, {60, 65, 69}, {72, 77, 81, 84}};
    std::vector<BattleBar> plan;
    auto section = [&](BattlePart part, std::initializer_list<const BattleChord*> chords) {
        int i = 0;
        for (const BattleChord* ch : chords) {
            plan.push_back({ch, part, i++});
        }
    };
    const std::initializer_list<const BattleChord*> groove = {&dm, &bb, &c, &a, &dm, &bb, &gm, &a};
    section(BattlePart::Intro, {&dm, &bb, &c, &a});
    section(BattlePart::Groove, groove);
    section(BattlePart::Horns, groove);
    section(BattlePart::Bridge, {&gm, &eb, &f, &a});
    section(BattlePart::Groove2, groove);
    section(BattlePart::Turnaround, {&dm, &bb, &gm, &a});
    return plan;
}

constexpr int BattleStep = 4725;  // 140 beats a minute: 44100 * 60 / 140 / 4

}  // namespace

SoundBuffer MakeBattleMusic() {
    constexpr std::uint64_t seed = 0x4241'5454ull;
    using enum BattlePart;
    using Bar = BattleBar;
    const std::vector<Bar> plan = BattlePlan();
    const int bars = static_cast<int>(plan.size());
    const Loop loop(BattleStep, bars * 16);
    const double step = loop.StepSeconds();

    static constexpr int arpOrder[16] = {0, 1, 2, 1, 3, 2, 1, 2, 0, 1, 2, 1, 3, 2, 1, 2};
    static constexpr int arpTurned[16] = {3, 2, 1, 2, 0, 1, 2, 1, 3, 2, 1, 2, 0, 2, 1, 3};
    static const std::vector<Note> tune[4] = {
        {{0, 69, 2}, {2, 74, 2}, {4, 77, 4}, {8, 76, 2}, {10, 74, 2}, {12, 81, 4}},
        {{0, 77, 6}, {6, 79, 2}, {8, 77, 4}, {12, 74, 4}},
        {{0, 79, 6}, {6, 77, 2}, {8, 74, 4}, {12, 70, 4}},
        {{0, 69, 4}, {4, 73, 4}, {8, 76, 4}, {12, 81, 4}},
    };
    // The horns' call before the tune, and the low answer of the second groove.
    static const std::vector<Note> call[4] = {
        {{0, 62, 6}, {6, 65, 2}, {8, 69, 8}},
        {{0, 70, 6}, {6, 69, 2}, {8, 65, 8}},
        {{0, 67, 6}, {6, 69, 2}, {8, 72, 8}},
        {{0, 69, 12}, {12, 64, 4}},
    };
    static const std::vector<Note> answer[4] = {
        {{0, 62, 4}, {4, 65, 4}, {8, 69, 6}, {14, 67, 2}},
        {{0, 65, 8}, {8, 62, 4}, {12, 58, 4}},
        {{0, 62, 6}, {6, 65, 2}, {8, 67, 4}, {12, 70, 4}},
        {{0, 69, 8}, {8, 61, 8}},
    };
    // The bridge's slow line, a quarter note a beat.
    static constexpr int bridgeLine[4][4] = {
        {74, 70, 67, 70}, {75, 70, 67, 63}, {72, 69, 65, 69}, {73, 76, 73, 69}};

    enum { PadBus, LeadBus, BassBus, DrumBus, HornBus };
    const Signal kick = Kick();
    const auto compose = [&](Section& sec) {
        SoundRandom& rng = sec.Rng();
        NoteCache notes;
        for (int bar = 0; bar < bars; ++bar) {
            const Bar& b = plan[static_cast<std::size_t>(bar)];
            const BattleChord& ch = *b.Harmony;
            const double at = bar * 16.0;
            const bool grooving = b.Section == Groove || b.Section == Horns ||
                                  b.Section == Groove2 || (b.Section == Turnaround && b.Index < 2);
            const bool lastBar = bar == bars - 1;
            sec.Add(PadBus, at,
                    PadTake(ch.Pad, 16 * step, 0.06, b.Section == Bridge ? 1400.0 : 1800.0, rng),
                    b.Section == Bridge || b.Section == Intro ? 1.25 : 1.0);

            // The pulse ostinato: in from the intro's second half, a slow line in the bridge.
            if (b.Section == Bridge) {
                for (int beat = 0; beat < 4; ++beat) {
                    sec.Add(LeadBus, at + 4 * beat,
                            notes.PulseNote(bridgeLine[b.Index][beat], 3.4 * step, 2200.0), 1.1);
                }
            } else if (b.Section != Intro || b.Index >= 2) {
                const bool turned = b.Section == Groove2;
                const int octave = turned && b.Index >= 4 ? 12 : 0;
                const double gain = b.Section == Intro ? 0.6 : b.Section == Turnaround ? 0.8 : 1.0;
                for (int s = 0; s < 16; ++s) {
                    const int pitch = ch.Arp[(turned ? arpTurned : arpOrder)[s]] + octave;
                    sec.Add(LeadBus, at + s, notes.PulseNote(pitch, 0.7 * step, 2800.0),
                            (s % 4 == 0 ? 1.0 : 0.7) * gain);
                }
            }

            // Bass: held notes in the intro and the bridge, the pumping octaves elsewhere.
            if (b.Section == Intro || b.Section == Bridge) {
                sec.Add(BassBus, at, notes.BassNote(ch.Bass, 7.5 * step, 0.35), 1.0);
                sec.Add(BassBus, at + 8, notes.BassNote(ch.Bass, 7.5 * step, 0.25), 0.9);
            } else {
                for (int e = 0; e < 8; ++e) {
                    const int pitch = ch.Bass + (e % 2 == 1 ? 12 : 0);
                    sec.Add(BassBus, at + 2 * e,
                            notes.BassNote(pitch, 1.6 * step, e % 2 == 0 ? 0.7 : 0.45), 1.0);
                }
            }

            // Drums.
            if (grooving) {
                for (int beat = 0; beat < 4; ++beat) {
                    sec.Add(DrumBus, at + 4 * beat, Rendered(kick), 1.0);
                }
                if (bar % 2 == 1) {
                    sec.Add(DrumBus, at + 10, Rendered(kick), 0.7);
                }
                sec.Add(DrumBus, at + 4, SnareTake(rng), 0.8);
                sec.Add(DrumBus, at + 12, SnareTake(rng), 0.8);
            } else if (b.Section == Bridge) {
                sec.Add(DrumBus, at, Rendered(kick), 1.0);
                sec.Add(DrumBus, at + 8, SnareTake(rng), 0.85);
                if (b.Index % 2 == 1) {
                    sec.Add(DrumBus, at + 14, Rendered(kick), 0.6);
                }
            } else if (b.Section == Intro && b.Index >= 2) {
                sec.Add(DrumBus, at, Rendered(kick), 0.9);
                sec.Add(DrumBus, at + 8, Rendered(kick), 0.9);
            } else if (b.Section == Turnaround) {
                sec.Add(DrumBus, at, Rendered(kick), 1.0);
                sec.Add(DrumBus, at + 6, Rendered(kick), 0.7);
                sec.Add(DrumBus, at + 8, Rendered(kick), 1.0);
            }
            const bool hats = b.Section != Bridge && !(b.Section == Turnaround && b.Index >= 2);
            for (int s = 0; s < 16 && hats; ++s) {
                if (s % 2 == 0 && s % 4 != 0) {
                    sec.Add(DrumBus, at + s, HiHatTake(s == 14 ? 0.12 : 0.03, rng), 0.5);
                } else if (s % 2 == 1 && b.Section != Intro) {
                    sec.Add(DrumBus, at + s, HiHatTake(0.02, rng), 0.22);
                }
            }
            if ((grooving && b.Index % 4 == 0) || (b.Section == Bridge && b.Index == 0)) {
                sec.Add(DrumBus, at, CrashTake(rng), 0.45);
            }
            // Tom runs: into the groove at the intro's end, into the bridge, and the long one
            // of the turnaround that leads back to the start.
            const bool fill = (b.Section == Intro && b.Index == 3) ||
                              (b.Section == Horns && b.Index == 7) || lastBar;
            if (fill) {
                const double toms[4] = {196.0, 165.0, 131.0, 98.0};
                for (int k = 0; k < 4; ++k) {
                    sec.Add(DrumBus, at + 12 + k, TomTake(toms[k], rng), 0.75);
                }
            }
            if (lastBar || (b.Section == Turnaround && b.Index == 2)) {
                const double toms[4] = {131.0, 131.0, 165.0, 165.0};
                for (int k = 0; k < 4; ++k) {
                    sec.Add(DrumBus, at + (lastBar ? 4 : 8) + 2 * k, TomTake(toms[k], rng), 0.6);
                }
            }

            // Horns.
            const std::vector<Note>* phrase = nullptr;
            if (b.Section == Horns) {
                phrase = b.Index < 4 ? &call[b.Index] : &tune[b.Index - 4];
            } else if (b.Section == Groove2 && b.Index >= 4) {
                phrase = &answer[b.Index - 4];
            }
            if (phrase != nullptr) {
                for (const Note& n : *phrase) {
                    sec.Add(HornBus, at + n.Step,
                            HornTake(NoteHz(n.Pitch), (n.Length - 0.4) * step, rng), 1.0);
                }
            }
        }
    };

    // The echo (on the ostinato) and the reverb (on the send) are primed on the loop's
    // last stretch each, then run over the loop in the pass kept.
    const std::size_t n = loop.Length();
    Echo echo(3 * 4725, 0.3, 0.35, 3000.0);  // dotted eighth
    ForSections(loop, seed, PrimeFrom(loop, echo.Memory()), n, Bus(LeadBus), compose,
                [&](Section& sec) {
                    for (double x : sec.Samples(LeadBus)) {
                        echo.Process(x);
                    }
                });
    const auto sendOf = [](Section& sec, std::size_t i) {
        double send = 0.0;
        send += 0.4 * sec.Samples(PadBus)[i];
        send += 0.5 * sec.Samples(HornBus)[i];
        send += 0.12 * sec.Samples(DrumBus)[i];
        return send;
    };
    Reverb reverb;
    ForSections(loop, seed, PrimeFrom(loop, Reverb::Memory), n,
                Bus(PadBus) | Bus(HornBus) | Bus(DrumBus), compose, [&](Section& sec) {
                    for (std::size_t i = 0; i < sec.Size(); ++i) {
                        reverb.Process(sendOf(sec, i));
                    }
                });

    Signal master(n, 0.0);
    ForSections(loop, seed, 0, n, AllBuses, compose, [&](Section& sec) {
        for (std::size_t i = 0; i < sec.Size(); ++i) {
            const double lead = echo.Process(sec.Samples(LeadBus)[i]);
            const double send = reverb.Process(sendOf(sec, i));
            double& out = master[sec.From() + i];
            out += 0.3 * sec.Samples(PadBus)[i];
            out += 0.16 * lead;
            out += 0.45 * sec.Samples(BassBus)[i];
            out += 0.6 * sec.Samples(DrumBus)[i];
            out += 0.3 * sec.Samples(HornBus)[i];
            out += 0.3 * send;
        }
    });
    return FinishLoop("music_battle", std::move(master), MusicPeak);
}

// The battle's drive layer, played with the battle music and faded in while many units
// fight: war drums on the eighths with hand claps on the backbeat, and the ostinato an
// octave up, bar for bar in the battle loop's form (same length, same seam).
SoundBuffer MakeBattleDrive() {
    constexpr std::uint64_t seed = 0x4452'4956ull;
    using enum BattlePart;
    const std::vector<BattleBar> plan = BattlePlan();
    const int bars = static_cast<int>(plan.size());
    const Loop loop(BattleStep, bars * 16);
    const double step = loop.StepSeconds();
    static constexpr int arpOrder[16] = {0, 2, 1, 3, 2, 1, 3, 2, 0, 2, 1, 3, 2, 3, 1, 2};

    enum { DrumBus, LeadBus };
    const Biquad clapBand = Biquad::BandPass(1500.0, 1.3);
    const auto compose = [&](Section& sec) {
        SoundRandom& rng = sec.Rng();
        NoteCache notes;
        for (int bar = 0; bar < bars; ++bar) {
            const BattleBar& b = plan[static_cast<std::size_t>(bar)];
            const double at = bar * 16.0;
            const bool calm = b.Section == Intro || b.Section == Bridge;
            // Drums: quarters in the calm sections, driving eighths elsewhere.
            for (int e = 0; e < 8; ++e) {
                if (calm && e % 2 == 1) {
                    continue;
                }
                const double hz = e % 4 == 0 ? 82.0 : e % 2 == 0 ? 98.0 : 110.0;
                sec.Add(DrumBus, at + 2 * e, TomTake(hz, rng), e % 4 == 0 ? 1.0 : 0.7);
            }
            if (!calm) {
                // Claps on the backbeat; under the horns on every beat. The second groove
                // rolls into every other bar and runs its ostinato the other way round.
                const bool horns = b.Section == Horns;
                const bool second = b.Section == Groove2;
                for (int beat = horns ? 0 : 1; beat < 4; beat += horns ? 1 : 2) {
                    sec.Add(DrumBus, at + 4 * beat, NoiseHitTake(0.25, 0.05, clapBand, rng), 0.9);
                    sec.Add(DrumBus, at + 4 * beat + 0.12, NoiseHitTake(0.2, 0.04, clapBand, rng),
                            0.6);
                }
                if (second && b.Index % 2 == 1) {
                    for (int k = 0; k < 4; ++k) {
                        sec.Add(DrumBus, at + 12 + k, TomTake(131.0 + 22.0 * k, rng), 0.55);
                    }
                }
                const BattleChord& ch = *b.Harmony;
                for (int s = 0; s < 16; ++s) {
                    const int i = arpOrder[second ? 15 - s : s];
                    sec.Add(LeadBus, at + s, notes.PulseNote(ch.Arp[i] + 12, 0.5 * step, 3600.0),
                            s % 4 == 0 ? 1.0 : 0.6);
                }
            }
        }
    };

    const std::size_t n = loop.Length();
    Echo echo(3 * BattleStep, 0.25, 0.3, 3500.0);
    ForSections(loop, seed, PrimeFrom(loop, echo.Memory()), n, Bus(LeadBus), compose,
                [&](Section& sec) {
                    for (double x : sec.Samples(LeadBus)) {
                        echo.Process(x);
                    }
                });
    Reverb reverb;
    ForSections(loop, seed, PrimeFrom(loop, Reverb::Memory), n, Bus(DrumBus), compose,
                [&](Section& sec) {
                    for (double x : sec.Samples(DrumBus)) {
                        double send = 0.0;
                        send += 0.2 * x;
                        reverb.Process(send);
                    }
                });

    Signal master(n, 0.0);
    ForSections(loop, seed, 0, n, AllBuses, compose, [&](Section& sec) {
        for (std::size_t i = 0; i < sec.Size(); ++i) {
            const double drums = sec.Samples(DrumBus)[i];
            const double lead = echo.Process(sec.Samples(LeadBus)[i]);
            double send = 0.0;
            send += 0.2 * drums;
            send = reverb.Process(send);
            double& out = master[sec.From() + i];
            out += 0.7 * drums;
            out += 0.14 * lead;
            out += 0.3 * send;
        }
    });
    return FinishLoop("music_battle_drive", std::move(master), DriveLayerPeak);
}

}  // namespace sound
