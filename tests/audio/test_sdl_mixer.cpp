#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "Tone.h"
#include "engine/backend/sdl_gl/SdlMixerAudio.h"

using namespace engine;

namespace {

// Polls every 5 ms until the condition holds or the time is up. The check after the loop still
// counts a condition that came true during the last sleep, and a generous limit costs time only
// when a test fails.
bool WaitUntil(const std::function<bool()>& done, double seconds = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Sets only the clip and the loop flag; volume, gain and pan keep the request's defaults.
PlayRequest Request(const AudioClipPtr& clip, bool loop = false) {
    PlayRequest r;
    r.Clip = clip;
    r.Loop = loop;
    return r;
}

}  // namespace

TEST(SdlMixerAudio, PlaysStopsAndLoopsOnTheDummyDevice) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlMixerAudio audio;
    ASSERT_TRUE(audio.IsOpen());

    const VoiceId shot = audio.Play(Request(MakeTone(440.0f, 0.05f)));
    // An id of 0 means that no voice was started.
    ASSERT_NE(shot, 0u);
    const VoiceId loop = audio.Play(Request(MakeTone(220.0f, 0.05f), true));
    ASSERT_NE(loop, 0u);
    EXPECT_TRUE(audio.IsPlaying(loop));
    EXPECT_TRUE(WaitUntil([&] { return !audio.IsPlaying(shot); }));
    // The loop has long passed the end of its 50 ms clip.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(audio.IsPlaying(loop));
    audio.SetVoice(loop, 0.0f, 1.0f, 0.0f);
    EXPECT_TRUE(audio.IsPlaying(loop));  // silent, still playing
    audio.Stop(loop);
    EXPECT_FALSE(audio.IsPlaying(loop));
    // An id that was not handed out reads as not playing.
    EXPECT_FALSE(audio.IsPlaying(12345));
}

TEST(SdlMixerAudio, MoreVoicesThanChannelsGrowTheMixer) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlMixerAudio::Settings settings;
    settings.Channels = 4;
    SdlMixerAudio audio(settings);
    ASSERT_TRUE(audio.IsOpen());
    // At 5 s the clip far outlasts the loop below, so the first voices are still playing when all
    // 40 are counted.
    auto clip = MakeTone(440.0f, 5.0f);
    std::vector<VoiceId> voices;
    // Ten times the configured 4 channels, so the mixer has to grow while earlier voices keep
    // playing.
    for (int i = 0; i < 40; ++i) {
        voices.push_back(audio.Play(Request(clip)));
        ASSERT_NE(voices.back(), 0u) << i;
    }
    EXPECT_EQ(audio.ActiveVoices(), 40u);
    for (VoiceId v : voices) {
        EXPECT_TRUE(audio.IsPlaying(v));
    }
}

TEST(SdlMixerAudio, AClipDroppedByTheGameIsReleasedAfterItsVoice) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlMixerAudio audio;
    ASSERT_TRUE(audio.IsOpen());
    std::weak_ptr<const AudioClip> weak;
    VoiceId voice = 0;
    {
        // This block holds the test's only strong reference to the clip. Once it ends, the weak
        // pointer expires unless the service has kept the clip itself.
        auto clip = MakeTone(440.0f, 0.05f);
        weak = clip;
        voice = audio.Play(Request(clip));
    }
    EXPECT_TRUE(weak.expired());  // the service keeps the converted samples, not the clip
    EXPECT_TRUE(WaitUntil([&] { return !audio.IsPlaying(voice); }));
    // Another play after the first voice has ended must still get a voice.
    EXPECT_NE(audio.Play(Request(MakeTone(440.0f, 0.05f))), 0u);
}

namespace {

// Sums of squared samples per channel, which makes them grow with the square of the volume and
// with the length of the recording.
struct ChannelEnergy {
    double Left = 0.0;
    double Right = 0.0;
};

// The disk driver writes the device's mix (signed 16-bit stereo) to a file.
ChannelEnergy PlayToDisk(const std::string& file, float volume, float pan) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);  // write as fast as it mixes
    {
        // The inner block ends the mixer before the file is opened for reading, so that the
        // recording is finished by then.
        SdlMixerAudio audio;
        if (!audio.IsOpen()) {
            // Negative energy cannot come from a sum of squares, so it marks a device that did not
            // open.
            return {-1.0, -1.0};
        }
        PlayRequest r;
        r.Clip = MakeTone(440.0f, 0.25f, 0.8f, 48000);
        r.Volume = volume;
        r.Pan = pan;
        const VoiceId v = audio.Play(r);
        EXPECT_NE(v, 0u);
        EXPECT_TRUE(WaitUntil([&] { return !audio.IsPlaying(v); }));
    }
    ChannelEnergy e;
    std::ifstream in(file, std::ios::binary);
    std::int16_t frame[2];
    // Reads one stereo frame of 4 bytes at a time; a cut-off frame at the end fails the read and
    // ends the loop.
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
        // Summed as double because one full-scale square is about 1.07 billion, and two of them
        // already overflow a 32-bit int.
        e.Left += double(frame[0]) * frame[0];
        e.Right += double(frame[1]) * frame[1];
    }
    return e;
}

}  // namespace

TEST(SdlMixerAudio, PanAndVolumeReachTheMix) {
    TempDir dir;
    const ChannelEnergy right = PlayToDisk(dir.File("right.raw"), 1.0f, 1.0f);
    ASSERT_GT(right.Right, 0.0);
    // One percent of the energy is a tenth of the amplitude.
    EXPECT_LT(right.Left, right.Right * 0.01);

    const ChannelEnergy centre = PlayToDisk(dir.File("centre.raw"), 1.0f, 0.0f);
    EXPECT_NEAR(centre.Left / centre.Right, 1.0, 0.05);

    // Half the volume is a quarter of the energy.
    const ChannelEnergy half = PlayToDisk(dir.File("half.raw"), 0.5f, 0.0f);
    EXPECT_NEAR(half.Left / centre.Left, 0.25, 0.03);
}

TEST(SdlMixerAudio, PausedVoicesHoldAndResume) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlMixerAudio audio;
    ASSERT_TRUE(audio.IsOpen());
    // SDL_mixer stamps a pause with SDL_GetTicks(), and a stamp of 0 reads as "not
    // paused": a pause in the very first millisecond after SDL starts is lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const VoiceId v = audio.Play(Request(MakeTone(440.0f, 0.2f)));
    ASSERT_NE(v, 0u);
    audio.SetPaused(true);
    // A paused 0.2 s voice is still there well after its length.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(audio.IsPlaying(v));
    audio.SetPaused(false);
    // Once resumed, the voice has to play out the rest of its clip and end by itself.
    EXPECT_TRUE(WaitUntil([&] { return !audio.IsPlaying(v); }));
}

namespace {

// A mono 16-bit clip at the device's rate whose every sample is distinct from its
// neighbours and never zero, so that its start can be found in the device's mix.
AudioClipPtr Pcm16Ramp(std::size_t frames, int rate = 48000) {
    std::vector<std::int16_t> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[i] = static_cast<std::int16_t>(1000 + static_cast<int>(i * 37 % 20000));
    }
    return AudioClip::Pcm16Clip("ramp", std::move(s), 1, rate);
}

}  // namespace

// The device's converter works in floats: a sample may come out one step off.
TEST(SdlMixerAudio, ASixteenBitClipReachesTheDeviceWithinOneStep) {
    TempDir dir;
    const std::string file = dir.File("pcm16.raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    const AudioClipPtr clip = Pcm16Ramp(4800);
    {
        SdlMixerAudio audio;
        ASSERT_TRUE(audio.IsOpen());
        const VoiceId v = audio.Play(Request(clip));
        ASSERT_NE(v, 0u);
        EXPECT_TRUE(WaitUntil([&] { return !audio.IsPlaying(v); }));
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::int16_t> left, right;
    std::int16_t frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
        left.push_back(frame[0]);
        right.push_back(frame[1]);
    }
    const auto start =
        std::find_if(left.begin(), left.end(), [](std::int16_t x) { return x != 0; });
    ASSERT_GE(left.end() - start, std::ptrdiff_t(clip->Pcm16().size()));
    const std::size_t at = static_cast<std::size_t>(start - left.begin());
    for (std::size_t i = 0; i < clip->Pcm16().size(); ++i) {
        ASSERT_NEAR(left[at + i], clip->Pcm16()[i], 1) << "frame " << i;
        ASSERT_NEAR(right[at + i], clip->Pcm16()[i], 1) << "frame " << i;
    }
}

namespace {

// Frames of what the disk device wrote while `clip` played to its end, left and right.
std::vector<std::array<std::int16_t, 2>> PlayedToDisk(const AudioClipPtr& clip,
                                                      SdlMixerAudio::Settings settings) {
    TempDir dir;
    const std::string file = dir.File("pcm16.raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    {
        SdlMixerAudio audio(settings);
        EXPECT_TRUE(audio.IsOpen());
        const VoiceId v = audio.Play(Request(clip));
        EXPECT_NE(v, 0u);
        EXPECT_TRUE(WaitUntil([&] { return !audio.IsPlaying(v); }));
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::array<std::int16_t, 2>> frames;
    std::array<std::int16_t, 2> frame{};
    while (in.read(reinterpret_cast<char*>(frame.data()), sizeof frame)) {
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace

// A 16-bit clip at the device's rate is copied to it as it is, a mono one to both
// channels; at another rate it goes through the device's converter, which works in
// floats: a sample may come out one step off, besides the resampling.
TEST(SdlMixerAudio, ASixteenBitClipAtTheDevicesRateReachesItSampleForSample) {
    const struct { int Channels; } cases[] = {{1}, {2}};
    for (const auto& c : cases) {
        std::vector<std::int16_t> s(4800 * static_cast<std::size_t>(c.Channels));
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] = static_cast<std::int16_t>(1000 + static_cast<int>(i * 37 % 20000));
        }
        const AudioClipPtr clip = AudioClip::Pcm16Clip("ramp", s, c.Channels, 48000);
        const auto frames = PlayedToDisk(clip, SdlMixerAudio::Settings{});
        const auto start =
            std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f[0] != 0; });
        const std::size_t count = s.size() / static_cast<std::size_t>(c.Channels);
        ASSERT_GE(frames.end() - start, std::ptrdiff_t(count)) << c.Channels << " channels";
        const std::size_t at = static_cast<std::size_t>(start - frames.begin());
        for (std::size_t i = 0; i < count; ++i) {
            const std::int16_t left = s[i * static_cast<std::size_t>(c.Channels)];
            const std::int16_t right = c.Channels == 1 ? left : s[i * 2 + 1];
            ASSERT_EQ(frames[at + i][0], left) << c.Channels << " channels, frame " << i;
            ASSERT_EQ(frames[at + i][1], right) << c.Channels << " channels, frame " << i;
        }
    }
}

TEST(SdlMixerAudio, ASixteenBitClipAtAnotherRateIsResampledToTheDevices) {
    // A second of a steady level at 24 kHz on a 48 kHz device lasts about twice its frames (the
    // filter eats a little at either end), at that level give or take the resampling filter's
    // ripple (1 %).
    std::vector<std::int16_t> s(24000, 8000);
    const AudioClipPtr clip = AudioClip::Pcm16Clip("half rate", s, 1, 24000);
    const auto frames = PlayedToDisk(clip, SdlMixerAudio::Settings{});
    const auto level = std::count_if(frames.begin(), frames.end(), [](const auto& f) {
        return std::abs(f[0] - 8000) <= 80 && std::abs(f[1] - 8000) <= 80;
    });
    EXPECT_NEAR(static_cast<double>(level), 48000.0, 2400.0) << frames.size() << " frames";
}

TEST(SdlMixerAudio, ALongClipIsKeptConvertedOnlyWhilePlaying) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlMixerAudio audio;
    ASSERT_TRUE(audio.IsOpen());
    const AudioClipPtr music = Pcm16Ramp(48000 * 8);  // 8 s: 1.5 MB as 16-bit stereo
    const AudioClipPtr shot = MakeTone(440.0f, 0.05f);
    const VoiceId loop = audio.Play(Request(music, true));
    ASSERT_NE(loop, 0u);
    EXPECT_GE(audio.ConvertedBytes(), std::size_t(48000 * 8 * 4));
    // Still playing: another sound keeps it.
    ASSERT_NE(audio.Play(Request(shot)), 0u);
    EXPECT_GE(audio.ConvertedBytes(), std::size_t(48000 * 8 * 4));
    audio.Stop(loop);
    ASSERT_NE(audio.Play(Request(shot)), 0u);
    EXPECT_LT(audio.ConvertedBytes(), std::size_t(1 << 20));  // the short one stays
    EXPECT_GT(audio.ConvertedBytes(), 0u);
    // Played again, it is converted again.
    const VoiceId again = audio.Play(Request(music, true));
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(audio.IsPlaying(again));
    EXPECT_GE(audio.ConvertedBytes(), std::size_t(48000 * 8 * 4));
}
