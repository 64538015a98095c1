// The game's sound clips: the 16-bit samples of the synthesized sounds (the very samples
// of their WAV files), kept at two bytes a sample.

#include <gtest/gtest.h>

#include "content/SoundClips.h"
#include "content/sound/GameSounds.h"

TEST(SoundClips, TheGameKeepsTheSixteenBitSamplesOfItsSounds) {
    const content::SoundClips& clips = content::GameClips();
    const struct {
        const engine::AudioClipPtr& Clip;
        sound::SoundBuffer Made;
    } cases[] = {
        {clips.MenuMusic, sound::MakeMenuMusic()},
        {clips.BattleMusic, sound::MakeBattleMusic()},
        {clips.BattleDrive, sound::MakeBattleDrive()},
        {clips.BlowsOf(content::UnitKind::Swordsman)[0],
         sound::MakeBlowSound(sound::BlowKind::SwordClash, 0)},
        {clips.BlowsOf(content::UnitKind::Knight)[2],
         sound::MakeBlowSound(sound::BlowKind::HeavyHit, 2)},
        {clips.Deaths[3], sound::MakeDeathSound(3)},
        {clips.Rise[1], sound::MakeRiseSound(1)},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.Clip, nullptr) << c.Made.Name;
        EXPECT_EQ(c.Clip->Name(), c.Made.Name);
        EXPECT_TRUE(c.Clip->IsPcm16()) << c.Made.Name;
        EXPECT_EQ(c.Clip->SampleRate(), c.Made.SampleRate);
        EXPECT_EQ(c.Clip->Pcm16(), sound::ToPcm16(c.Made)) << c.Made.Name;
        EXPECT_EQ(c.Clip->Bytes(), c.Made.Samples.size() * 2) << c.Made.Name;
    }
}
