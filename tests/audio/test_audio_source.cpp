/*
 * Checks how a source's clip, volume, loop flag and position turn into voices. The distance and
 * pan arithmetic is tested first as plain functions, then whole sources run in a headless scene
 * whose audio service records plays. A scene test sets up objects, calls Play or steps the engine,
 * and then reads the list of plays and the live voice behind an id. An id outlives its voice:
 * looking up a stopped one gives null.
 */
#include <gtest/gtest.h>

#include "Tone.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/headless/HeadlessPlatform.h"

using namespace engine;

TEST(SpatialMix, DistanceAndSide) {
    const Rolloff rolloff{10.0f, 100.0f};
    const Vec3 at(0.0f);
    struct Case {
        Vec3 Source;
        Quat Rotation;
        float Gain;
        float Pan;
    };
    // Between the two limits the expected gain is MinDistance / distance, so 20 units away gives
    // 10 / 20 = 0.5. Pan is the sideways part of the direction as the listener faces: the last
    // case lies 45 degrees to the right, which gives the square root of 0.5.
    const Case cases[] = {
        {{0, 0, 0}, Identity(), 1.0f, 0.0f},        // at the listener
        {{0, 0, 5}, Identity(), 1.0f, 0.0f},        // in front, within MinDistance
        {{20, 0, 0}, Identity(), 0.5f, 1.0f},       // right, twice MinDistance
        {{-40, 0, 0}, Identity(), 0.25f, -1.0f},    // left
        {{0, 0, -50}, Identity(), 0.2f, 0.0f},      // behind
        {{101, 0, 0}, Identity(), 0.0f, 1.0f},      // beyond MaxDistance
        {{20, 0, 0}, RotationY(180), 0.5f, -1.0f},  // the listener turned round
        {{10, 0, 10}, Identity(), 10.0f / std::sqrt(200.0f), std::sqrt(0.5f)},
    };
    for (const auto& c : cases) {
        const SpatialMix mix = ComputeSpatialMix(c.Source, at, c.Rotation, rolloff);
        EXPECT_NEAR(mix.Gain, c.Gain, 1e-5f) << c.Source.x << "," << c.Source.z;
        EXPECT_NEAR(mix.Pan, c.Pan, 1e-5f) << c.Source.x << "," << c.Source.z;
    }
}

TEST(SpatialMix, PanKeepsTheCentreAtFullLevel) {
    float l = 0;
    float r = 0;
    PanToChannels(0.0f, l, r);
    EXPECT_FLOAT_EQ(l, 1.0f);
    EXPECT_FLOAT_EQ(r, 1.0f);
    PanToChannels(1.0f, l, r);
    EXPECT_NEAR(l, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(r, 1.0f);
    PanToChannels(-0.5f, l, r);
    EXPECT_FLOAT_EQ(l, 1.0f);
    // On an equal-power curve pan -0.5 is the angle 0.5 x 45 = 22.5 degrees, and the factor of
    // root 2 brings the centre to 1. That makes the right channel about 0.541; the left would be
    // 1.307, so the expected 1 shows the cap at full level.
    EXPECT_NEAR(r, std::sin(3.14159265f / 8.0f) * std::sqrt(2.0f), 1e-5f);
}

class AudioSceneTest : public ::testing::Test {
protected:
    AudioSceneTest() : audio(HeadlessAudio::Install(eng.GetEngine())) { eng.FrameTime = 0.02f; }
    // Must stay declared before audio, whose initialiser uses it: members are built in declaration
    // order.
    HeadlessEngine eng;
    std::shared_ptr<HeadlessAudio> audio;
};

TEST_F(AudioSceneTest, ASourcePlaysToTheEndOfItsClip) {
    auto clip = MakeTone(440.0f, 0.1f);
    auto* source = eng.GetScene().CreateObject("music")->AddComponent<AudioSource>();
    source->SetClip(clip);
    source->SetVolume(0.6f);
    eng.Step();
    source->Play();
    ASSERT_EQ(audio->Plays().size(), 1u);
    EXPECT_EQ(audio->Plays()[0].Clip, clip);
    EXPECT_FLOAT_EQ(audio->Plays()[0].Volume, 0.6f);
    EXPECT_FALSE(audio->Plays()[0].Positional);
    EXPECT_TRUE(source->IsPlaying());
    // Steps are 0.02 s long, so four reach 0.08 s of the 0.1 s clip and the two after them pass
    // its end at 0.12 s.
    eng.Step(4);
    EXPECT_TRUE(source->IsPlaying());
    eng.Step(2);
    EXPECT_FALSE(source->IsPlaying());
}

TEST_F(AudioSceneTest, ALoopingSourceKeepsPlayingAtVolumeZero) {
    auto clip = MakeTone(440.0f, 0.1f);
    auto* source = eng.GetScene().CreateObject("music")->AddComponent<AudioSource>();
    source->SetClip(clip);
    source->SetLoop(true);
    source->SetVolume(0.8f);
    source->Play();
    const VoiceId voice = audio->Plays().back().Voice;
    source->SetVolume(0.0f);  // reaches the voice at once
    EXPECT_FLOAT_EQ(audio->Voice(voice)->Volume, 0.0f);
    // Ten times the clip's length, so only a looping voice can still be playing.
    eng.StepSeconds(1.0f);
    EXPECT_TRUE(source->IsPlaying());
    source->SetVolume(0.8f);
    EXPECT_FLOAT_EQ(audio->Voice(voice)->Volume, 0.8f);
    EXPECT_EQ(audio->Plays().size(), 1u);  // never restarted
    source->Stop();
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_EQ(audio->Voice(voice), nullptr);
}

TEST_F(AudioSceneTest, PlayRestartsAndAClipChangeNeedsPlay) {
    auto a = MakeTone(440.0f, 1.0f);
    auto b = MakeTone(660.0f, 1.0f);
    auto* source = eng.GetScene().CreateObject("music")->AddComponent<AudioSource>();
    source->SetClip(a);
    source->Play();
    const VoiceId first = audio->Plays().back().Voice;
    source->SetClip(b);
    // The new clip alone starts nothing; the count rises only with the next Play.
    EXPECT_EQ(audio->Plays().size(), 1u);
    source->Play();
    ASSERT_EQ(audio->Plays().size(), 2u);
    EXPECT_EQ(audio->Plays()[1].Clip, b);
    EXPECT_EQ(audio->Voice(first), nullptr);  // the old voice was stopped
    source->SetClip(nullptr);
    source->Play();  // no clip: stops and plays nothing
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_EQ(audio->Plays().size(), 2u);
}

TEST_F(AudioSceneTest, DestroyingTheSourceStopsItsVoice) {
    auto* obj = eng.GetScene().CreateObject("music");
    auto* source = obj->AddComponent<AudioSource>();
    source->SetClip(MakeTone(440.0f, 1.0f));
    source->SetLoop(true);
    // Set after AddComponent, yet it still counts: the sound starts during the following Step.
    source->PlayOnAwake = true;
    eng.Step();
    ASSERT_EQ(audio->Plays().size(), 1u);
    const VoiceId voice = audio->Plays()[0].Voice;
    EXPECT_NE(audio->Voice(voice), nullptr);
    Destroy(obj);
    // No Step comes between, so the voice has to be gone as soon as Destroy returns.
    EXPECT_EQ(audio->Voice(voice), nullptr);
}

TEST_F(AudioSceneTest, OneShotsAreRecordedRelativeToTheListener) {
    auto clip = MakeTone(440.0f, 0.2f);
    auto* camera = eng.GetScene().CreateObject("camera");
    camera->GetTransform().SetPosition({100.0f, 10.0f, 0.0f});
    auto* listener = camera->AddComponent<AudioListener>();
    listener->Rolloff = {10.0f, 200.0f};

    AudioSource::PlayClipAtPoint(clip, {120.0f, 10.0f, 0.0f}, 0.7f);
    ASSERT_EQ(audio->Plays().size(), 1u);
    const auto& r = audio->Plays()[0];
    EXPECT_EQ(r.Clip, clip);
    EXPECT_TRUE(r.Positional);
    EXPECT_EQ(r.Position, Vec3(120.0f, 10.0f, 0.0f));
    EXPECT_FLOAT_EQ(r.Volume, 0.7f);
    // The sound is 20 units to the listener's right and MinDistance is 10, hence half gain and
    // full right pan.
    EXPECT_NEAR(r.Gain, 0.5f, 1e-5f);
    EXPECT_NEAR(r.Pan, 1.0f, 1e-5f);

    // An inactive listener does not count: the sound plays unattenuated.
    camera->SetActive(false);
    AudioSource::PlayClipAtPoint(clip, {500.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(audio->Plays()[1].Gain, 1.0f);
    EXPECT_FLOAT_EQ(audio->Plays()[1].Pan, 0.0f);
    camera->SetActive(true);
    Destroy(camera);
    EXPECT_EQ(AudioListener::Active(), nullptr);
}

TEST_F(AudioSceneTest, ASpatialSourceFollowsItsObject) {
    auto* camera = eng.GetScene().CreateObject("camera");
    camera->AddComponent<AudioListener>()->Rolloff = {10.0f, 200.0f};
    auto* emitter = eng.GetScene().CreateObject("emitter");
    auto* source = emitter->AddComponent<AudioSource>();
    source->SetClip(MakeTone(440.0f, 1.0f));
    source->SetLoop(true);
    source->Spatial = true;
    emitter->GetTransform().SetPosition({-20.0f, 0.0f, 0.0f});
    source->Play();
    const VoiceId voice = audio->Plays()[0].Voice;
    EXPECT_NEAR(audio->Voice(voice)->Pan, -1.0f, 1e-5f);
    emitter->GetTransform().SetPosition({40.0f, 0.0f, 0.0f});
    // The moved position reaches the playing voice during a Step. At 40 units to the right the pan
    // changes sides and the gain is 10 / 40 = 0.25.
    eng.Step();
    EXPECT_NEAR(audio->Voice(voice)->Pan, 1.0f, 1e-5f);
    EXPECT_NEAR(audio->Voice(voice)->Gain, 0.25f, 1e-5f);
}

TEST(AudioWithoutService, NothingPlaysAndNothingFails) {
    // No audio service is installed here, so Play has to leave the source silent and
    // PlayClipAtPoint has to return 0, the id that stands for no voice.
    HeadlessEngine eng;
    auto* source = eng.GetScene().CreateObject("s")->AddComponent<AudioSource>();
    source->SetClip(MakeTone(440.0f, 0.1f));
    source->Play();
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_EQ(AudioSource::PlayClipAtPoint(source->Clip(), Vec3(0.0f)), 0u);
}

TEST_F(AudioSceneTest, TheListenerHoldsEverySoundWhileTheAppIsInTheBackground) {
    eng.GetScene().CreateObject("camera")->AddComponent<AudioListener>();
    eng.Step();
    EXPECT_FALSE(audio->Paused());
    eng.Platform().SendPause(true);
    // The pause is sent to the platform, and its effect on the audio service is checked after the
    // engine has run a frame.
    eng.Step();
    EXPECT_TRUE(audio->Paused());
    eng.Platform().SendPause(false);
    eng.Step();
    EXPECT_FALSE(audio->Paused());
}
