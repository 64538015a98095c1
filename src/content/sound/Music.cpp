// Two music loops, composed as step patterns (sixteenth notes) and rendered with a few
// synth voices and a synthesized drum kit. A loop is periodic by construction: notes
// that ring past the end of the loop are folded back onto its start, and the effects
// (echo, reverb) run over the loop twice so that their second pass, the one kept,
// starts from the state in which the loop ends.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "content/sound/GameSounds.h"
#include "content/sound/SoundRandom.h"
#include "content/sound/Synth.h"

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

    // Mixes a rendered note in at a step; whatever reaches past the end continues at the
    // start.
    void Add(Signal& bus, double step, const Signal& note, double gain) const {
        const std::size_t n = bus.size();
        std::size_t at = std::size_t(std::lround(step * _step)) % n;
        for (double x : note) {
            bus[at] += gain * x;
            if (++at == n) {
                at = 0;
            }
        }
    }

    Signal NewBus() const { return Signal(_length, 0.0); }

private:
    int _step;
    std::size_t _length;
};

// Runs a stateful effect over a periodic signal: first over the loop's last `memory`
// seconds, to reach (to well below hearing) the state in which the loop ends, then over
// the whole loop keeping the output. memory must cover the effect's decay.
template <typename Effect>
void ApplyPeriodic(Signal& s, Effect& effect, double memory) {
    const std::size_t prime = std::min(s.size(), std::size_t(SamplesFor(memory)));
    for (std::size_t i = s.size() - prime; i < s.size(); ++i) {
        effect.Process(s[i]);
    }
    for (double& x : s) {
        x = effect.Process(x);
    }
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

struct Note {
    double Step;    // start, in steps from the start of the bar
    int Pitch;      // MIDI note number
    double Length;  // in steps
};

void MixBuses(Signal& master, const Signal& bus, double gain) {
    for (std::size_t i = 0; i < master.size(); ++i) {
        master[i] += gain * bus[i];
    }
}

// The voices without chance (pulse, bass) give the same note for the same pitch and
// length: a long arrangement repeats them hundreds of times, so each is rendered once.
class NoteCache {
public:
    const Signal& PulseNote(int pitch, double hold, double cutoff) {
        return Get('p', pitch, hold, cutoff, [&] { return Pulse(NoteHz(pitch), hold, cutoff); });
    }
    const Signal& BassNote(int pitch, double hold, double bright) {
        return Get('b', pitch, hold, bright, [&] { return Bass(NoteHz(pitch), hold, bright); });
    }

private:
    template <typename Make>
    const Signal& Get(char voice, int pitch, double a, double b, Make make) {
        const auto key = std::make_tuple(voice, pitch, a, b);
        auto it = _notes.find(key);
        if (it == _notes.end()) {
            it = _notes.emplace(key, make()).first;
        }
        return it->second;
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
    SoundRandom rng(0x4D45'4E55ull);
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

    Signal pad = loop.NewBus(), mallet = loop.NewBus(), bass = loop.NewBus();
    Signal drums = loop.NewBus(), flute = loop.NewBus();
    NoteCache notes;
    for (int bar = 0; bar < bars; ++bar) {
        const Bar& b = plan[static_cast<std::size_t>(bar)];
        const Chord& c = *b.Harmony;
        const double at = bar * 16.0;
        const bool full = b.Section == Verse || b.Section == Chorus;
        loop.Add(pad, at, Pad(c.Pad, 16 * step, 0.35, b.Section == Bridge ? 1500.0 : 1900.0, rng),
                 b.Section == Intro ? 1.15 : 1.0);
        if (b.Section == Bridge) {
            for (int e = 0; e < 2; ++e) {
                loop.Add(mallet, at + 8 * e, Mallet(NoteHz(c.Arp[e == 0 ? 0 : 2]), rng), 0.9);
            }
        } else {
            for (int e = 0; e < 8; ++e) {
                loop.Add(mallet, at + 2 * e, Mallet(NoteHz(c.Arp[arpOrder[e]]), rng),
                         e == 0 ? 1.0 : 0.75);
            }
        }
        if (b.Section == Bridge) {
            loop.Add(bass, at, notes.BassNote(c.Bass, 15 * step, 0.2), 0.9);
        } else if (full || b.Index >= 2) {
            loop.Add(bass, at, notes.BassNote(c.Bass, 7 * step, 0.3), 1.0);
            loop.Add(bass, at + 8, notes.BassNote(c.Bass, 3 * step, 0.2), 0.8);
            loop.Add(bass, at + 12, notes.BassNote(c.Bass + 7, 3 * step, 0.2), 0.8);
        } else {
            loop.Add(bass, at, notes.BassNote(c.Bass, 15 * step, 0.25), 0.85);
        }
        if (full) {
            loop.Add(drums, at, Kick(), 0.7);
            loop.Add(drums, at + 10, Kick(), 0.5);
            loop.Add(drums, at + 4, NoiseHit(0.2, 0.035, Biquad::BandPass(2200.0, 1.0), rng), 0.5);
            loop.Add(drums, at + 12, NoiseHit(0.2, 0.035, Biquad::BandPass(2200.0, 1.0), rng), 0.5);
        } else if (b.Section == Bridge) {
            loop.Add(drums, at, Kick(), 0.45);
        }
        if (full || b.Index >= 2) {
            const double shake = full ? 1.0 : 0.6;
            for (int e = 0; e < 8; ++e) {
                loop.Add(drums, at + 2 * e, Shaker(rng), (e % 2 == 1 ? 1.1 : 0.55) * shake);
            }
        }
        if (b.Section == Chorus) {
            const std::vector<Note>& phrase = b.Index < 4 ? answer[b.Index] : tune[b.Index - 4];
            for (const Note& n : phrase) {
                loop.Add(flute, at + n.Step, Flute(NoteHz(n.Pitch), (n.Length - 0.5) * step, rng),
                         1.0);
            }
        }
    }

    Echo echo(3 * 7350, 0.35, 0.45, 2500.0);  // dotted eighth
    ApplyPeriodic(mallet, echo, echo.Memory());
    Signal send = loop.NewBus();
    MixBuses(send, pad, 0.5);
    MixBuses(send, mallet, 0.5);
    MixBuses(send, flute, 0.6);
    Reverb reverb;
    ApplyPeriodic(send, reverb, Reverb::Memory);

    Signal master = loop.NewBus();
    MixBuses(master, pad, 0.32);
    MixBuses(master, mallet, 0.28);
    MixBuses(master, bass, 0.4);
    MixBuses(master, drums, 0.55);
    MixBuses(master, flute, 0.3);
    MixBuses(master, send, 0.35);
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
    SoundRandom rng(0x4241'5454ull);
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

    Signal pad = loop.NewBus(), lead = loop.NewBus(), bass = loop.NewBus();
    Signal drums = loop.NewBus(), horn = loop.NewBus();
    NoteCache notes;
    const Signal kick = Kick();
    for (int bar = 0; bar < bars; ++bar) {
        const Bar& b = plan[static_cast<std::size_t>(bar)];
        const BattleChord& ch = *b.Harmony;
        const double at = bar * 16.0;
        const bool grooving = b.Section == Groove || b.Section == Horns || b.Section == Groove2 ||
                              (b.Section == Turnaround && b.Index < 2);
        const bool lastBar = bar == bars - 1;
        loop.Add(pad, at, Pad(ch.Pad, 16 * step, 0.06, b.Section == Bridge ? 1400.0 : 1800.0, rng),
                 b.Section == Bridge || b.Section == Intro ? 1.25 : 1.0);

        // The pulse ostinato: in from the intro's second half, a slow line in the bridge.
        if (b.Section == Bridge) {
            for (int beat = 0; beat < 4; ++beat) {
                loop.Add(lead, at + 4 * beat,
                         notes.PulseNote(bridgeLine[b.Index][beat], 3.4 * step, 2200.0), 1.1);
            }
        } else if (b.Section != Intro || b.Index >= 2) {
            const bool turned = b.Section == Groove2;
            const int octave = turned && b.Index >= 4 ? 12 : 0;
            const double gain = b.Section == Intro ? 0.6 : b.Section == Turnaround ? 0.8 : 1.0;
            for (int s = 0; s < 16; ++s) {
                const int pitch = ch.Arp[(turned ? arpTurned : arpOrder)[s]] + octave;
                loop.Add(lead, at + s, notes.PulseNote(pitch, 0.7 * step, 2800.0),
                         (s % 4 == 0 ? 1.0 : 0.7) * gain);
            }
        }

        // Bass: held notes in the intro and the bridge, the pumping octaves elsewhere.
        if (b.Section == Intro || b.Section == Bridge) {
            loop.Add(bass, at, notes.BassNote(ch.Bass, 7.5 * step, 0.35), 1.0);
            loop.Add(bass, at + 8, notes.BassNote(ch.Bass, 7.5 * step, 0.25), 0.9);
        } else {
            for (int e = 0; e < 8; ++e) {
                const int pitch = ch.Bass + (e % 2 == 1 ? 12 : 0);
                loop.Add(bass, at + 2 * e,
                         notes.BassNote(pitch, 1.6 * step, e % 2 == 0 ? 0.7 : 0.45), 1.0);
            }
        }

        // Drums.
        if (grooving) {
            for (int beat = 0; beat < 4; ++beat) {
                loop.Add(drums, at + 4 * beat, kick, 1.0);
            }
            if (bar % 2 == 1) {
                loop.Add(drums, at + 10, kick, 0.7);
            }
            loop.Add(drums, at + 4, Snare(rng), 0.8);
            loop.Add(drums, at + 12, Snare(rng), 0.8);
        } else if (b.Section == Bridge) {
            loop.Add(drums, at, kick, 1.0);
            loop.Add(drums, at + 8, Snare(rng), 0.85);
            if (b.Index % 2 == 1) {
                loop.Add(drums, at + 14, kick, 0.6);
            }
        } else if (b.Section == Intro && b.Index >= 2) {
            loop.Add(drums, at, kick, 0.9);
            loop.Add(drums, at + 8, kick, 0.9);
        } else if (b.Section == Turnaround) {
            loop.Add(drums, at, kick, 1.0);
            loop.Add(drums, at + 6, kick, 0.7);
            loop.Add(drums, at + 8, kick, 1.0);
        }
        const bool hats = b.Section != Bridge && !(b.Section == Turnaround && b.Index >= 2);
        for (int s = 0; s < 16 && hats; ++s) {
            if (s % 2 == 0 && s % 4 != 0) {
                loop.Add(drums, at + s, HiHat(s == 14 ? 0.12 : 0.03, rng), 0.5);
            } else if (s % 2 == 1 && b.Section != Intro) {
                loop.Add(drums, at + s, HiHat(0.02, rng), 0.22);
            }
        }
        if ((grooving && b.Index % 4 == 0) || (b.Section == Bridge && b.Index == 0)) {
            loop.Add(drums, at, Crash(rng), 0.45);
        }
        // Tom runs: into the groove at the intro's end, into the bridge, and the long one
        // of the turnaround that leads back to the start.
        const bool fill =
            (b.Section == Intro && b.Index == 3) || (b.Section == Horns && b.Index == 7) || lastBar;
        if (fill) {
            const double toms[4] = {196.0, 165.0, 131.0, 98.0};
            for (int k = 0; k < 4; ++k) {
                loop.Add(drums, at + 12 + k, Tom(toms[k], rng), 0.75);
            }
        }
        if (lastBar || (b.Section == Turnaround && b.Index == 2)) {
            const double toms[4] = {131.0, 131.0, 165.0, 165.0};
            for (int k = 0; k < 4; ++k) {
                loop.Add(drums, at + (lastBar ? 4 : 8) + 2 * k, Tom(toms[k], rng), 0.6);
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
                loop.Add(horn, at + n.Step, Horn(NoteHz(n.Pitch), (n.Length - 0.4) * step, rng),
                         1.0);
            }
        }
    }

    Echo echo(3 * 4725, 0.3, 0.35, 3000.0);  // dotted eighth
    ApplyPeriodic(lead, echo, echo.Memory());
    Signal send = loop.NewBus();
    MixBuses(send, pad, 0.4);
    MixBuses(send, horn, 0.5);
    MixBuses(send, drums, 0.12);
    Reverb reverb;
    ApplyPeriodic(send, reverb, Reverb::Memory);

    Signal master = loop.NewBus();
    MixBuses(master, pad, 0.3);
    MixBuses(master, lead, 0.16);
    MixBuses(master, bass, 0.45);
    MixBuses(master, drums, 0.6);
    MixBuses(master, horn, 0.3);
    MixBuses(master, send, 0.3);
    return FinishLoop("music_battle", std::move(master), MusicPeak);
}

// The battle's drive layer, played with the battle music and faded in while many units
// fight: war drums on the eighths with hand claps on the backbeat, and the ostinato an
// octave up, bar for bar in the battle loop's form (same length, same seam).
SoundBuffer MakeBattleDrive() {
    SoundRandom rng(0x4452'4956ull);
    using enum BattlePart;
    const std::vector<BattleBar> plan = BattlePlan();
    const int bars = static_cast<int>(plan.size());
    const Loop loop(BattleStep, bars * 16);
    const double step = loop.StepSeconds();
    static constexpr int arpOrder[16] = {0, 2, 1, 3, 2, 1, 3, 2, 0, 2, 1, 3, 2, 3, 1, 2};

    Signal drums = loop.NewBus(), lead = loop.NewBus();
    NoteCache notes;
    const Biquad clapBand = Biquad::BandPass(1500.0, 1.3);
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
            loop.Add(drums, at + 2 * e, Tom(hz, rng), e % 4 == 0 ? 1.0 : 0.7);
        }
        if (!calm) {
            // Claps on the backbeat; under the horns on every beat. The second groove
            // rolls into every other bar and runs its ostinato the other way round.
            const bool horns = b.Section == Horns;
            const bool second = b.Section == Groove2;
            for (int beat = horns ? 0 : 1; beat < 4; beat += horns ? 1 : 2) {
                loop.Add(drums, at + 4 * beat, NoiseHit(0.25, 0.05, clapBand, rng), 0.9);
                loop.Add(drums, at + 4 * beat + 0.12, NoiseHit(0.2, 0.04, clapBand, rng), 0.6);
            }
            if (second && b.Index % 2 == 1) {
                for (int k = 0; k < 4; ++k) {
                    loop.Add(drums, at + 12 + k, Tom(131.0 + 22.0 * k, rng), 0.55);
                }
            }
            const BattleChord& ch = *b.Harmony;
            for (int s = 0; s < 16; ++s) {
                const int i = arpOrder[second ? 15 - s : s];
                loop.Add(lead, at + s, notes.PulseNote(ch.Arp[i] + 12, 0.5 * step, 3600.0),
                         s % 4 == 0 ? 1.0 : 0.6);
            }
        }
    }
    Echo echo(3 * BattleStep, 0.25, 0.3, 3500.0);
    ApplyPeriodic(lead, echo, echo.Memory());
    Signal send = loop.NewBus();
    MixBuses(send, drums, 0.2);
    Reverb reverb;
    ApplyPeriodic(send, reverb, Reverb::Memory);

    Signal master = loop.NewBus();
    MixBuses(master, drums, 0.7);
    MixBuses(master, lead, 0.14);
    MixBuses(master, send, 0.3);
    return FinishLoop("music_battle_drive", std::move(master), DriveLayerPeak);
}

}  // namespace sound
