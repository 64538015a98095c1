#pragma once

// Scene components for sound.
//
//   auto* music = obj->AddComponent<AudioSource>();
//   music->SetClip(menuClip);
//   music->SetLoop(true);
//   music->SetVolume(0.6f);
//   music->Play();                    // keeps playing at volume 0
//   AudioSource::PlayClipAtPoint(hitClip, unitPosition);  // one-shot in the scene
//
// One-shots are attenuated and panned relative to the active AudioListener (put one
// on the camera's object). Without a listener they play at full loudness, centred.
// Without an audio service registered on the engine, nothing is heard and nothing
// fails.

#include "engine/audio/AudioService.h"
#include "engine/core/Object.h"

namespace engine {

class AudioListener : public Component {
public:
    engine::Rolloff Rolloff;

    void Awake() override;
    void OnDestroy() override;
    // Sound stops while the application is in the background.
    void OnApplicationPause(bool paused) override;

    // The first listener that is active and enabled, or null.
    static AudioListener* Active();
};

class AudioSource : public Component {
public:
    const AudioClipPtr& Clip() const { return _clip; }
    // Takes effect with the next Play (a playing voice keeps its clip).
    void SetClip(AudioClipPtr clip) { _clip = std::move(clip); }

    float Volume() const { return _volume; }
    // Applies at once to a playing voice.
    void SetVolume(float volume);

    bool Loop() const { return _loop; }
    void SetLoop(bool loop) { _loop = loop; }

    // Placed at this object's position (attenuated and panned each frame) instead of
    // heard everywhere alike.
    bool Spatial = false;
    // Starts playing when the component starts.
    bool PlayOnAwake = false;

    // Plays the clip from its start (a voice already playing is stopped first).
    void Play();
    void Stop();
    bool IsPlaying() const;

    // Plays `clip` once at a scene point. Returns the voice (0 if nothing plays).
    static VoiceId PlayClipAtPoint(const AudioClipPtr& clip, Vec3 position, float volume = 1.0f);

    void Start() override;
    void LateUpdate() override;
    void OnDestroy() override;

private:
    SpatialMix CurrentMix() const;

    AudioClipPtr _clip;
    float _volume = 1.0f;
    bool _loop = false;
    VoiceId _voice = 0;
};

// The current engine's audio service, or null.
IAudioService* CurrentAudio();

// The sound-effects switch of the player's settings (on until the settings say
// otherwise). Code that plays a one-shot effect by itself (a unit's death or blow)
// asks it first; music and other bound sources follow the settings through their
// volume instead. The settings set it at scene start and whenever it changes.
class SoundEffects {
public:
    static bool On();
    static void SetOn(bool on);
};

}  // namespace engine
