// Properties every synthesized sound must have to be usable in the game: a length for
// its role, a healthy level, no DC, no click at the ends, seamless music loops, and the
// same samples on every call.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content/sound/GameSounds.h"

using sound::SoundBuffer;

namespace {

struct LengthRange {
    const char* Prefix;
    double MinSeconds, MaxSeconds;
};

// What each role allows: blows and deaths must be over before the next attack cycle,
// the rise chime may ring for about a second, interface sounds are ticks.
constexpr LengthRange Ranges[] = {
    {"sword_clash_", 0.2, 0.8}, {"bow_release_", 0.2, 0.8}, {"brute_smash_", 0.3, 1.0},
    {"heavy_hit_", 0.3, 1.0},   {"death_", 0.4, 1.0},       {"rise_", 0.6, 1.5},
    {"ui_click", 0.01, 0.08},   {"ui_toggle", 0.04, 0.2},   {"music_", 60.0, 90.0},
};

const LengthRange* RangeOf(const std::string& name) {
    for (const LengthRange& r : Ranges) {
        if (name.rfind(r.Prefix, 0) == 0) {
            return &r;
        }
    }
    return nullptr;
}

double Peak(const SoundBuffer& s) {
    double p = 0.0;
    for (float x : s.Samples) {
        p = std::max(p, double(std::fabs(x)));
    }
    return p;
}

double Mean(const SoundBuffer& s) {
    double sum = 0.0;
    for (float x : s.Samples) {
        sum += x;
    }
    return sum / double(s.Samples.size());
}

double Rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += double(v[i]) * v[i];
    }
    return std::sqrt(sum / double(to - from));
}

// The q-quantile of |x[i+1] - x[i]| inside the buffer.
double StepQuantile(const std::vector<float>& x, double q) {
    std::vector<float> steps;
    steps.reserve(x.size());
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        steps.push_back(std::fabs(x[i + 1] - x[i]));
    }
    const auto k = std::size_t(q * double(steps.size() - 1));
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(k), steps.end());
    return steps[k];
}

// Made once: every test reads the same buffers.
const std::vector<SoundBuffer>& Effects() {
    static const std::vector<SoundBuffer> effects = sound::MakeGameSounds();
    return effects;
}
const std::vector<SoundBuffer>& Music() {
    static const std::vector<SoundBuffer> music = sound::MakeMusic();
    return music;
}
std::vector<const SoundBuffer*> All() {
    std::vector<const SoundBuffer*> all;
    for (const SoundBuffer& s : Effects()) {
        all.push_back(&s);
    }
    for (const SoundBuffer& s : Music()) {
        all.push_back(&s);
    }
    return all;
}

}  // namespace

TEST(Sounds, EveryNameIsPresentOnceWithItsVariations) {
    std::set<std::string> names;
    for (const SoundBuffer* s : All()) {
        EXPECT_TRUE(names.insert(s->Name).second) << "duplicate " << s->Name;
    }
    const std::vector<std::string> expected = {
        "sword_clash_1", "sword_clash_2", "sword_clash_3", "bow_release_1",
        "bow_release_2", "bow_release_3", "brute_smash_1", "brute_smash_2",
        "brute_smash_3", "heavy_hit_1",   "heavy_hit_2",   "heavy_hit_3",
        "death_1",       "death_2",       "death_3",       "death_4",
        "rise_1",        "rise_2",        "rise_3",        "ui_click",
        "ui_toggle",     "music_menu",    "music_battle",  "music_battle_drive"};
    EXPECT_EQ(names, std::set<std::string>(expected.begin(), expected.end()));
}

TEST(Sounds, LengthFitsTheRole) {
    for (const SoundBuffer* s : All()) {
        const LengthRange* range = RangeOf(s->Name);
        ASSERT_NE(range, nullptr) << s->Name;
        EXPECT_EQ(s->SampleRate, 44100) << s->Name;
        EXPECT_GE(s->Seconds(), range->MinSeconds) << s->Name;
        EXPECT_LE(s->Seconds(), range->MaxSeconds) << s->Name;
    }
}

TEST(Sounds, LevelIsHealthyWithoutClippingOrDc) {
    for (const SoundBuffer* s : All()) {
        ASSERT_FALSE(s->Samples.empty()) << s->Name;
        const double peak = Peak(*s);
        EXPECT_GT(peak, 0.1) << s->Name;
        EXPECT_LT(peak, 0.99) << s->Name;
        EXPECT_LT(std::fabs(Mean(*s)), 0.002) << s->Name;
        // Not a lone spike in silence: the sound carries energy.
        EXPECT_GT(Rms(s->Samples, 0, s->Samples.size()), 0.02) << s->Name;
        for (float x : s->Samples) {
            ASSERT_TRUE(std::isfinite(x)) << s->Name;
        }
    }
}

// A one-shot that starts or stops at a non-zero sample clicks. The ends must be at zero
// and reach it smoothly: the first and last milliseconds stay well below the peak.
TEST(Sounds, EffectsStartAndEndSilentlyWithoutClicks) {
    for (const SoundBuffer& s : Effects()) {
        const std::vector<float>& x = s.Samples;
        const double peak = Peak(s);
        EXPECT_LT(std::fabs(x.front()), 1e-3) << s.Name;
        EXPECT_LT(std::fabs(x.back()), 1e-3) << s.Name;
        EXPECT_LT(std::fabs(x[1]), 0.05 * peak) << s.Name;
        EXPECT_LT(std::fabs(x[x.size() - 2]), 0.01 * peak) << s.Name;
        // The tail has died down: the last 5 ms are far quieter than the whole.
        const std::size_t tail = 220;
        EXPECT_LT(Rms(x, x.size() - tail, x.size()), 0.1 * Rms(x, 0, x.size())) << s.Name;
    }
}

// Played in a loop, the step from the last sample back to the first must look like any
// other step inside the music, and so must the curvature across the seam.
TEST(Sounds, MusicLoopsJoinSeamlessly) {
    for (const SoundBuffer& s : Music()) {
        const std::vector<float>& x = s.Samples;
        const std::size_t n = x.size();
        const double seamStep = std::fabs(x[0] - x[n - 1]);
        EXPECT_LE(seamStep, StepQuantile(x, 0.99)) << s.Name;
        const double seamBend = std::fabs(x[0] - 2.0 * x[n - 1] + x[n - 2]);
        const double nextBend = std::fabs(x[1] - 2.0 * x[0] + x[n - 1]);
        EXPECT_LE(std::max(seamBend, nextBend), 2.0 * StepQuantile(x, 0.99)) << s.Name;
        // No dip or swell at the seam: the last and first 50 ms are about equally loud.
        const std::size_t w = 2205;
        const double before = Rms(x, n - w, n), after = Rms(x, 0, w);
        EXPECT_GT(before, 0.25 * after) << s.Name;
        EXPECT_GT(after, 0.25 * before) << s.Name;
    }
}

TEST(Sounds, MusicLoopsAreWholeBars) {
    // 90 and 140 beats a minute, sixteenth notes of 7350 and 4725 samples, 16 a bar.
    const std::map<std::string, int> barSamples = {
        {"music_menu", 16 * 7350}, {"music_battle", 16 * 4725}, {"music_battle_drive", 16 * 4725}};
    for (const SoundBuffer& s : Music()) {
        ASSERT_TRUE(barSamples.count(s.Name)) << s.Name;
        EXPECT_EQ(s.Samples.size() % std::size_t(barSamples.at(s.Name)), 0u) << s.Name;
    }
}

// Over a minute of music must not be a short loop played again and again: shifted by
// any whole number of 4-bar phrases, the loop differs clearly from itself.
TEST(Sounds, MusicDoesNotRepeatWithinItsLoop) {
    const std::map<std::string, std::size_t> phraseSamples = {
        {"music_menu", 4 * 16 * 7350},
        {"music_battle", 4 * 16 * 4725},
        {"music_battle_drive", 4 * 16 * 4725}};
    for (const SoundBuffer& s : Music()) {
        const std::vector<float>& x = s.Samples;
        const std::size_t n = x.size();
        const double level = Rms(x, 0, n);
        for (std::size_t shift = phraseSamples.at(s.Name); shift < n;
             shift += phraseSamples.at(s.Name)) {
            double sum = 0.0;
            for (std::size_t i = 0; i < n; i += 7) {
                const double d = double(x[i]) - double(x[(i + shift) % n]);
                sum += d * d;
            }
            const double difference = std::sqrt(sum / double((n + 6) / 7));
            EXPECT_GT(difference, 0.5 * level) << s.Name << " shifted by " << shift << " samples";
        }
    }
}

TEST(Sounds, SynthesisIsDeterministic) {
    const std::vector<SoundBuffer> again = sound::MakeGameSounds();
    ASSERT_EQ(again.size(), Effects().size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].Name, Effects()[i].Name);
        EXPECT_EQ(again[i].Samples, Effects()[i].Samples) << again[i].Name;
    }
    EXPECT_EQ(sound::MakeBattleMusic().Samples, Music()[1].Samples);
    // The drive layer plays in step with the battle music: the same number of samples.
    EXPECT_EQ(Music()[2].Name, "music_battle_drive");
    EXPECT_EQ(Music()[2].Samples.size(), Music()[1].Samples.size());
    EXPECT_EQ(sound::MakeBlowSound(sound::BlowKind::HeavyHit, 2).Samples,
              sound::MakeSound("heavy_hit_3").Samples);
}

// Variations exist so that repeated blows do not sound identical: no two may be copies,
// nor one a scaled copy of another (correlation well below 1).
TEST(Sounds, VariationsDiffer) {
    std::map<std::string, std::vector<const SoundBuffer*>> groups;
    for (const SoundBuffer& s : Effects()) {
        const auto cut = s.Name.find_last_of('_');
        if (std::isdigit(static_cast<unsigned char>(s.Name.back()))) {
            groups[s.Name.substr(0, cut)].push_back(&s);
        }
    }
    EXPECT_EQ(groups.size(), 6u);
    for (const auto& [group, members] : groups) {
        EXPECT_GE(members.size(), 2u) << group;
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t j = i + 1; j < members.size(); ++j) {
                const auto& a = members[i]->Samples;
                const auto& b = members[j]->Samples;
                const std::size_t n = std::min(a.size(), b.size());
                double ab = 0, aa = 0, bb = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    ab += double(a[k]) * b[k];
                    aa += double(a[k]) * a[k];
                    bb += double(b[k]) * b[k];
                }
                EXPECT_LT(std::fabs(ab) / std::sqrt(aa * bb), 0.9)
                    << members[i]->Name << " vs " << members[j]->Name;
            }
        }
    }
}

// The character of each blow, roughly: the share of the energy below 250 Hz. The brute's
// smash and the heavy hit are thuds, the sword's clash rings high, the bow sits between.
TEST(Sounds, BlowsHaveTheirCharacter) {
    auto lowShare = [](const SoundBuffer& s) {
        // Two one-pole low-passes at 250 Hz split the signal into low and the rest.
        const double a = 1.0 - std::exp(-2.0 * 3.14159265358979 * 250.0 / s.SampleRate);
        double z1 = 0, z2 = 0, low = 0, all = 0;
        for (float x : s.Samples) {
            z1 += a * (x - z1);
            z2 += a * (z1 - z2);
            low += z2 * z2;
            all += double(x) * x;
        }
        return low / all;
    };
    for (int v = 0; v < sound::BlowVariations; ++v) {
        const double sword = lowShare(sound::MakeBlowSound(sound::BlowKind::SwordClash, v));
        const double bow = lowShare(sound::MakeBlowSound(sound::BlowKind::BowRelease, v));
        const double brute = lowShare(sound::MakeBlowSound(sound::BlowKind::BruteSmash, v));
        const double heavy = lowShare(sound::MakeBlowSound(sound::BlowKind::HeavyHit, v));
        EXPECT_LT(sword, 0.05) << v;
        EXPECT_GT(brute, 0.5) << v;
        EXPECT_GT(heavy, 0.3) << v;
        EXPECT_LT(sword, bow) << v;
        EXPECT_LT(bow, brute) << v;
    }
}

TEST(Sounds, VariationNumbersWrapAndUnknownNamesThrow) {
    EXPECT_EQ(sound::MakeDeathSound(sound::DeathVariations + 1).Name, "death_2");
    EXPECT_EQ(sound::MakeRiseSound(-1).Name, "rise_3");
    EXPECT_THROW(sound::MakeSound("sword_clash_9"), std::invalid_argument);
}

namespace {

// 64-bit FNV-1a over the bit patterns of the samples.
std::uint64_t SampleHash(const SoundBuffer& s) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (float x : s.Samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    }
    return h;
}

}  // namespace

// The loops are rendered a section at a time to keep the memory small; the samples are
// those of rendering every bus whole in one piece, bit for bit (these hashes were taken
// from that whole-loop renderer).
TEST(Sounds, MusicSamplesAreThoseOfTheWholeLoopRender) {
    const struct {
        const char* Name;
        std::size_t Samples;
        std::uint64_t Hash;
    } pinned[] = {
        {"music_menu", 2822400, 0xECEFBDCA0433012Eull},
        {"music_battle", 2721600, 0x5EAFC39C7A8AD10Aull},
        {"music_battle_drive", 2721600, 0xFA12F792B0D0DDBDull},
    };
    ASSERT_EQ(Music().size(), std::size(pinned));
    for (std::size_t i = 0; i < Music().size(); ++i) {
        const SoundBuffer& s = Music()[i];
        EXPECT_EQ(s.Name, pinned[i].Name);
        EXPECT_EQ(s.Samples.size(), pinned[i].Samples) << s.Name;
        EXPECT_EQ(SampleHash(s), pinned[i].Hash) << s.Name << std::hex << " 0x" << SampleHash(s);
    }
}
