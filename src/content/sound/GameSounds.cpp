#include "content/sound/GameSounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "content/sound/SoundRandom.h"
#include "content/sound/Synth.h"

namespace sound {

using namespace synth;

namespace {

// Effects peak at -3 dBFS: loud enough to need no gain, far enough from clipping for
// the mixer to add several at once.
constexpr double EffectPeak = 0.7;

std::uint64_t SeedOf(int group, int variation) {
    return 0x7412'0000ull + std::uint64_t(group) * 64 + std::uint64_t(variation);
}

std::string Numbered(const char* stem, int variation) {
    return std::string(stem) + "_" + std::to_string(variation + 1);
}

int Wrap(int variation, int count) {
    return ((variation % count) + count) % count;
}

// Noise through a filter under an attack ramp and an exponential decay, from start
// until the decay has fallen below -80 dB or the signal ends.
void AddNoise(Signal& s, SoundRandom& rng, double start, double amp, double attack, double decay,
              Biquad filter) {
    const int first = std::max(0, SamplesFor(start));
    const int last = std::min(int(s.size()), first + SamplesFor(decay * 9.2) + 1);
    const double fade = std::exp(-1.0 / (decay * Rate));
    double level = amp;
    for (int i = first; i < last; ++i) {
        const double t = double(i - first) / Rate;
        s[i] += level * SmoothStep(t / attack) * filter.Process(rng.Noise());
        level *= fade;
    }
}

// A body hitting something: a sine whose pitch falls from low + sweep to low with the
// time constant sweepTime, decaying with decay, soft-clipped by drive for weight.
void AddThump(Signal& s, double start, double low, double sweep, double sweepTime, double amp,
              double decay, double drive) {
    const int first = std::max(0, SamplesFor(start));
    const int last = std::min(int(s.size()), first + SamplesFor(decay * 9.2) + 1);
    const double fade = std::exp(-1.0 / (decay * Rate));
    const double settle = std::exp(-1.0 / (sweepTime * Rate));
    double level = 1.0, excess = sweep, phase = 0.0;
    for (int i = first; i < last; ++i) {
        const double t = double(i - first) / Rate;
        s[i] += amp * Saturate(level * SmoothStep(t / 0.0015) * std::sin(phase), drive);
        phase += TwoPi * (low + excess) / Rate;
        level *= fade;
        excess *= settle;
    }
}

// Struck metal: inharmonic partials, each with a slightly detuned twin so that the ring
// beats and shimmers instead of sounding like an organ pipe.
struct Partial {
    double Ratio, Amp, Decay;
};

template <std::size_t N>
void AddMetal(Signal& s, SoundRandom& rng, double start, double base, double amp,
              const std::array<Partial, N>& partials) {
    for (const Partial& p : partials) {
        const double hz = base * p.Ratio * (1.0 + rng.Range(-0.008, 0.008));
        const double phase = rng.Range(0.0, TwoPi);
        const double twin = hz + rng.Range(2.5, 8.0);
        const double twinPhase = rng.Range(0.0, TwoPi);
        AddPartial(s, start, hz, amp * p.Amp, p.Decay, 0.0005, phase);
        AddPartial(s, start, twin, 0.5 * amp * p.Amp, 0.8 * p.Decay, 0.0005, twinPhase);
    }
}

SoundBuffer SwordClash(int v) {
    SoundRandom rng(SeedOf(1, v));
    Signal s(SamplesFor(0.55));
    // Edge on edge: a few milliseconds of bright noise, then a short scrape near 5 kHz.
    AddNoise(s, rng, 0.0, 0.9, 0.0003, 0.0025, Biquad::HighPass(2500.0, 0.7));
    AddNoise(s, rng, 0.0, 0.5, 0.002, 0.035, Biquad::BandPass(rng.Range(4300.0, 5600.0), 2.0));
    static constexpr std::array<Partial, 6> blade{{{1.00, 1.00, 0.17},
                                                   {1.47, 0.70, 0.14},
                                                   {2.09, 0.55, 0.11},
                                                   {2.56, 0.45, 0.09},
                                                   {3.24, 0.30, 0.07},
                                                   {4.02, 0.20, 0.05}}};
    static constexpr double bases[BlowVariations] = {1350.0, 1520.0, 1240.0};
    AddMetal(s, rng, 0.0008, bases[v] * rng.Range(0.98, 1.02), 0.22, blade);
    return FinishEffect(Numbered("sword_clash", v), std::move(s), 0.0004, 0.06, EffectPeak);
}

SoundBuffer BowRelease(int v) {
    SoundRandom rng(SeedOf(2, v));
    Signal s(SamplesFor(0.5));
    // The string slapping the bow arm.
    AddNoise(s, rng, 0.0, 0.6, 0.0004, 0.004, Biquad::LowPass(2200.0, 0.7));
    // Twang: the harmonics of a string plucked near its end, pitch settling down
    // quickly as the string releases its tension; higher harmonics die first.
    static constexpr double fundamentals[BlowVariations] = {150.0, 166.0, 138.0};
    const double f0 = fundamentals[v] * rng.Range(0.98, 1.02);
    const int twang = std::min(int(s.size()), SamplesFor(0.4));
    for (int n = 1; n <= 14; ++n) {
        const double amp = 0.5 * std::sin(n * Pi * 0.18) / n;
        const double decay = 0.15 / (1.0 + 0.35 * (n - 1));
        double phase = rng.Range(0.0, TwoPi);
        for (int i = 0; i < twang; ++i) {
            const double t = double(i) / Rate;
            s[i] += amp * SmoothStep(t / 0.001) * std::exp(-t / decay) * std::sin(phase);
            const double hz = n * f0 * (1.0 + 0.0004 * n * n) * (1.0 + 0.07 * std::exp(-t / 0.015));
            phase += TwoPi * hz / Rate;
        }
    }
    // Whoosh: noise through a band that falls in pitch as the arrow flies off.
    Svf band;
    const double whooshStart = 0.012;
    const double top = rng.Range(2600.0, 3400.0);
    for (int i = SamplesFor(whooshStart); i < int(s.size()); ++i) {
        const double t = double(i) / Rate - whooshStart;
        band.Set(550.0 + top * std::exp(-t / 0.11), 1.3);
        const double env = SmoothStep(t / 0.05) * std::exp(-t / 0.095);
        s[i] += 0.9 * env * band.Process(rng.Noise()).Band;
    }
    return FinishEffect(Numbered("bow_release", v), std::move(s), 0.0004, 0.05, EffectPeak);
}

SoundBuffer BruteSmash(int v) {
    SoundRandom rng(SeedOf(3, v));
    Signal s(SamplesFor(0.85));
    static constexpr double lows[BlowVariations] = {42.0, 46.0, 39.0};
    AddThump(s, 0.0, lows[v], 95.0, 0.035, 1.0, 0.16, 1.6);
    // Crack of the impact and the rumble of the ground.
    AddNoise(s, rng, 0.0, 0.8, 0.0004, 0.012, Biquad::LowPass(1800.0, 0.7));
    AddNoise(s, rng, 0.0, 1.4, 0.004, 0.2, Biquad::LowPass(260.0, 0.7));
    // Debris: short grains of band-passed noise (stones, clods), thick at first and
    // thinning out as they settle.
    for (int g = 0; g < 34; ++g) {
        const double u = rng.Uniform();
        const double start = 0.015 + 0.55 * u * u;
        const double grain = rng.Range(0.004, 0.016);
        const double amp = rng.Range(0.3, 1.0) * std::exp(-start / 0.25);
        AddNoise(s, rng, start, 0.9 * amp, 0.0007, grain,
                 Biquad::BandPass(rng.Range(900.0, 4500.0), 3.0));
    }
    return FinishEffect(Numbered("brute_smash", v), std::move(s), 0.0004, 0.1, EffectPeak);
}

SoundBuffer HeavyHit(int v) {
    SoundRandom rng(SeedOf(4, v));
    Signal s(SamplesFor(0.8));
    static constexpr std::array<Partial, 5> plate{{{1.00, 1.00, 0.16},
                                                   {1.62, 0.80, 0.12},
                                                   {2.41, 0.60, 0.09},
                                                   {3.17, 0.45, 0.07},
                                                   {4.53, 0.30, 0.05}}};
    static constexpr double bases[BlowVariations] = {480.0, 530.0, 445.0};
    static constexpr double strength[3] = {1.0, 0.7, 0.85};
    double start = 0.0;
    for (int blow = 0; blow < 3; ++blow) {
        const double a = strength[blow] * rng.Range(0.92, 1.0);
        AddThump(s, start, 52.0, 75.0, 0.03, a, 0.11, 1.4);
        AddNoise(s, rng, start, 0.55 * a, 0.0004, 0.008, Biquad::LowPass(2500.0, 0.7));
        AddMetal(s, rng, start + 0.0008, bases[v] * rng.Range(0.97, 1.03), 0.12 * a, plate);
        start += rng.Range(0.09, 0.115);
    }
    return FinishEffect(Numbered("heavy_hit", v), std::move(s), 0.0004, 0.08, EffectPeak);
}

SoundBuffer Death(int v) {
    SoundRandom rng(SeedOf(5, v));
    Signal s(SamplesFor(0.8));
    struct Voice {
        double Pitch, Length, Fall;
        double F1, F2, F3;  // vowel formants: "uh", "oh", "ah", "eh"
    };
    static constexpr Voice voices[DeathVariations] = {{165.0, 0.24, 0.36, 640.0, 1190.0, 2390.0},
                                                      {140.0, 0.30, 0.42, 500.0, 850.0, 2500.0},
                                                      {190.0, 0.20, 0.32, 730.0, 1090.0, 2440.0},
                                                      {125.0, 0.27, 0.40, 550.0, 1770.0, 2490.0}};
    const Voice& voice = voices[v];
    // Grunt: a buzzing source falling in pitch, with breath noise, through three
    // formant resonances; an abstract groan rather than a voice.
    Oscillator glottis;
    Biquad f1 = Biquad::BandPass(voice.F1, 6.0);
    Biquad f2 = Biquad::BandPass(voice.F2, 8.0);
    Biquad f3 = Biquad::BandPass(voice.F3, 10.0);
    OnePole wobble(12.0);
    const int grunt = SamplesFor(voice.Length);
    for (int i = 0; i < grunt; ++i) {
        const double t = double(i) / Rate;
        const double x = t / voice.Length;
        const double hz =
            voice.Pitch * (1.0 - 0.4 * SmoothStep(x)) * (1.0 + 0.6 * wobble.LowPass(rng.Noise()));
        const double source = 0.8 * glottis.Saw(hz) + 0.25 * rng.Noise();
        const double env = SmoothStep(t / 0.012) * (1.0 - SmoothStep((x - 0.35) / 0.65));
        s[i] +=
            2.6 * env * (f1.Process(source) + 0.6 * f2.Process(source) + 0.3 * f3.Process(source));
    }
    // The body falls: a dull thump with a rustle of gear, then a smaller one.
    const double fall = voice.Fall + rng.Range(-0.02, 0.02);
    AddThump(s, fall, 48.0, 70.0, 0.025, 0.9, 0.08, 1.5);
    AddNoise(s, rng, fall, 0.7, 0.001, 0.05, Biquad::LowPass(700.0, 0.7));
    const double bounce = fall + rng.Range(0.08, 0.12);
    AddThump(s, bounce, 55.0, 60.0, 0.02, 0.45, 0.06, 1.3);
    AddNoise(s, rng, bounce, 0.35, 0.001, 0.03, Biquad::LowPass(900.0, 0.7));
    return FinishEffect(Numbered("death", v), std::move(s), 0.002, 0.08, EffectPeak);
}

SoundBuffer Rise(int v) {
    SoundRandom rng(SeedOf(6, v));
    struct Arpeggio {
        std::array<int, 5> Notes;  // MIDI note numbers; 0 ends the list
        double Spacing;
    };
    static constexpr Arpeggio arpeggios[RiseVariations] = {
        {{84, 88, 91, 96, 0}, 0.075},   // C major, up to C7
        {{79, 83, 86, 91, 95}, 0.06},   // G major, up to B6
        {{76, 81, 85, 88, 93}, 0.065},  // A major from E5, up to A6
    };
    const Arpeggio& arp = arpeggios[v];
    const int count =
        int(std::count_if(arp.Notes.begin(), arp.Notes.end(), [](int n) { return n > 0; }));
    const double lastStart = (count - 1) * arp.Spacing;
    Signal s(SamplesFor(lastStart + 0.9));
    // A bell: strong fundamental, soft harmonics and two glockenspiel-like inharmonic
    // partials that give the metallic brightness.
    static constexpr std::array<Partial, 5> bell{{{1.00, 1.00, 0.42},
                                                  {2.00, 0.35, 0.25},
                                                  {2.76, 0.18, 0.18},
                                                  {3.00, 0.12, 0.15},
                                                  {5.40, 0.08, 0.08}}};
    for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        const double start = i * arp.Spacing;
        const double hz = NoteHz(arp.Notes[i]);
        const double amp = last ? 1.0 : 0.75;
        const double stretch = last ? 1.5 : 1.0;
        for (const Partial& p : bell) {
            AddPartial(s, start, hz * p.Ratio, amp * p.Amp, stretch * p.Decay, 0.0008,
                       rng.Range(0.0, TwoPi));
        }
        AddPartial(s, start, hz + 1.8, 0.4 * amp, stretch * 0.42, 0.0008, rng.Range(0.0, TwoPi));
        if (last) {
            AddPartial(s, start, 0.5 * hz, 0.3, 0.5, 0.004, rng.Range(0.0, TwoPi));
        }
    }
    // Sparkle: a few faint, very high pings scattered over the arpeggio.
    for (int k = 0; k < 6; ++k) {
        const double start = rng.Range(0.05, lastStart + 0.3);
        const double hz = rng.Range(6000.0, 9000.0);
        AddPartial(s, start, hz, 0.06, 0.05, 0.001, 0.0);
    }
    return FinishEffect(Numbered("rise", v), std::move(s), 0.0005, 0.15, EffectPeak);
}

// One mechanical tick: a bright ping over a lower body and a sliver of noise.
void AddTick(Signal& s, SoundRandom& rng, double start, double high, double low, double amp) {
    AddPartial(s, start, high, 0.5 * amp, 0.006, 0.0002);
    AddPartial(s, start, low, 0.5 * amp, 0.01, 0.0003);
    AddNoise(s, rng, start, 0.6 * amp, 0.0002, 0.0015, Biquad::HighPass(3000.0, 0.7));
}

}  // namespace

SoundBuffer MakeBlowSound(BlowKind kind, int variation) {
    const int v = Wrap(variation, BlowVariations);
    switch (kind) {
        case BlowKind::SwordClash:
            return SwordClash(v);
        case BlowKind::BowRelease:
            return BowRelease(v);
        case BlowKind::BruteSmash:
            return BruteSmash(v);
        case BlowKind::HeavyHit:
            return HeavyHit(v);
    }
    throw std::invalid_argument("unknown blow kind");
}

std::vector<SoundBuffer> MakeBlowSounds(BlowKind kind) {
    std::vector<SoundBuffer> out;
    for (int v = 0; v < BlowVariations; ++v) {
        out.push_back(MakeBlowSound(kind, v));
    }
    return out;
}

SoundBuffer MakeDeathSound(int variation) {
    return Death(Wrap(variation, DeathVariations));
}

std::vector<SoundBuffer> MakeDeathSounds() {
    std::vector<SoundBuffer> out;
    for (int v = 0; v < DeathVariations; ++v) {
        out.push_back(MakeDeathSound(v));
    }
    return out;
}

SoundBuffer MakeRiseSound(int variation) {
    return Rise(Wrap(variation, RiseVariations));
}

std::vector<SoundBuffer> MakeRiseSounds() {
    std::vector<SoundBuffer> out;
    for (int v = 0; v < RiseVariations; ++v) {
        out.push_back(MakeRiseSound(v));
    }
    return out;
}

SoundBuffer MakeClickSound() {
    SoundRandom rng(SeedOf(7, 0));
    Signal s(SamplesFor(0.045));
    AddTick(s, rng, 0.0, 2200.0, 620.0, 1.0);
    return FinishEffect("ui_click", std::move(s), 0.0002, 0.01, EffectPeak);
}

SoundBuffer MakeToggleSound() {
    SoundRandom rng(SeedOf(8, 0));
    Signal s(SamplesFor(0.13));
    // Two ticks, the second higher and firmer: the switch leaving one stop and landing on
    // the other.
    AddTick(s, rng, 0.0, 1500.0, 450.0, 0.7);
    AddTick(s, rng, 0.05, 2300.0, 700.0, 1.0);
    return FinishEffect("ui_toggle", std::move(s), 0.0002, 0.02, EffectPeak);
}

std::vector<SoundBuffer> MakeGameSounds() {
    std::vector<SoundBuffer> out;
    for (BlowKind kind :
         {BlowKind::SwordClash, BlowKind::BowRelease, BlowKind::BruteSmash, BlowKind::HeavyHit}) {
        for (SoundBuffer& b : MakeBlowSounds(kind)) {
            out.push_back(std::move(b));
        }
    }
    for (SoundBuffer& b : MakeDeathSounds()) {
        out.push_back(std::move(b));
    }
    for (SoundBuffer& b : MakeRiseSounds()) {
        out.push_back(std::move(b));
    }
    out.push_back(MakeClickSound());
    out.push_back(MakeToggleSound());
    return out;
}

std::vector<SoundBuffer> MakeMusic() {
    std::vector<SoundBuffer> out;
    out.push_back(MakeMenuMusic());
    out.push_back(MakeBattleMusic());
    out.push_back(MakeBattleDrive());
    return out;
}

SoundBuffer MakeSound(std::string_view name) {
    if (name == "music_menu") {
        return MakeMenuMusic();
    }
    if (name == "music_battle_drive") {
        return MakeBattleDrive();
    }
    if (name == "music_battle") {
        return MakeBattleMusic();
    }
    for (SoundBuffer& b : MakeGameSounds()) {
        if (b.Name == name) {
            return std::move(b);
        }
    }
    throw std::invalid_argument("unknown sound '" + std::string(name) + "'");
}

}  // namespace sound
