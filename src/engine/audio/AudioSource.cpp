/*
 * Places scene sounds around a listener and drives voices on the engine's audio service. Listeners
 * enter a shared list on Awake and leave it on OnDestroy; a source asks for the active one,
 * computes gain and pan from the two positions, and passes them on with its volume. A source holds
 * one voice id, where 0 means none, and spatial sources refresh their mix in LateUpdate. One-shots
 * bypass that id, so their caller gets the voice instead.
 */
#include "engine/audio/AudioSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "engine/core/Engine.h"

namespace engine {

namespace {

// Listeners alive, in the order they were made.
std::vector<Ref<AudioListener>>& Listeners() {
    static std::vector<Ref<AudioListener>> listeners;
    return listeners;
}

}  // namespace

SpatialMix ComputeSpatialMix(Vec3 source, Vec3 listenerPosition, Quat listenerRotation,
                             const Rolloff& rolloff) {
    SpatialMix mix;
    const Vec3 offset = source - listenerPosition;
    const float distance = glm::length(offset);
    // The floor keeps a zero or negative MinDistance from producing a zero or negative gain.
    const float minDistance = std::max(rolloff.MinDistance, 0.0001f);
    if (distance > rolloff.MaxDistance) {
        mix.Gain = 0.0f;
    } else if (distance > minDistance) {
        // With the default rolloff, a sound 60 away gets 15 / 60 = 0.25. At 150 the gain is still
        // 0.1, and just beyond it drops straight to 0.
        mix.Gain = minDistance / distance;
    }
    // A source on top of the listener has no direction, and dividing by its distance could give
    // NaN, so the pan stays centred.
    if (distance > 0.0001f) {
        const Vec3 right = listenerRotation * Vec3(1.0f, 0.0f, 0.0f);
        // Projects the unit direction onto the listener's right axis: 1 is fully right, and sounds
        // straight ahead or straight behind both give 0.
        mix.Pan = std::clamp(glm::dot(offset / distance, right), -1.0f, 1.0f);
    }
    return mix;
}

void PanToChannels(float pan, float& left, float& right) {
    // Maps -1..1 to an angle of 0 to 90 degrees. The centre gives 45 degrees, where cosine and
    // sine times the square root of 2 are both 1. Off centre the cap holds the nearer side at 1
    // while the other fades: pan 0.5 gives about 0.54 left and 1 right.
    const float angle = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * 0.25f * 3.14159265f;
    left = std::min(1.0f, std::cos(angle) * 1.41421356f);
    right = std::min(1.0f, std::sin(angle) * 1.41421356f);
}

IAudioService* CurrentAudio() {
    Engine* engine = Engine::Current();
    return engine ? engine->GetService<IAudioService>() : nullptr;
}

void AudioListener::OnApplicationPause(bool paused) {
    if (IAudioService* audio = CurrentAudio()) {
        audio->SetPaused(paused);
    }
}

void AudioListener::Awake() {
    Listeners().push_back(Ref<AudioListener>(this));
}

void AudioListener::OnDestroy() {
    // Also drops entries whose listener is already gone.
    std::erase_if(Listeners(),
                  [this](const Ref<AudioListener>& l) { return !l || l.Get() == this; });
}

AudioListener* AudioListener::Active() {
    Engine* engine = Engine::Current();
    for (const auto& listener : Listeners()) {
        AudioListener* l = listener.Get();
        // Only a listener of the running scene (tests may run several engines).
        if (l && l->IsActiveAndEnabled() &&
            (!engine || &l->Object()->GetScene() == &engine->GetScene())) {
            return l;
        }
    }
    return nullptr;
}

void AudioSource::SetVolume(float volume) {
    _volume = std::clamp(volume, 0.0f, 1.0f);
    if (_voice != 0) {
        if (IAudioService* audio = CurrentAudio()) {
            const SpatialMix mix = CurrentMix();
            // SetVoice takes level and placement together, so the mix is worked out anew even
            // though only the volume changed.
            audio->SetVoice(_voice, _volume, mix.Gain, mix.Pan);
        }
    }
}

SpatialMix AudioSource::CurrentMix() const {
    if (!Spatial) {
        return {};
    }
    AudioListener* listener = AudioListener::Active();
    if (!listener) {
        return {};
    }
    const Transform& l = listener->GetTransform();
    return ComputeSpatialMix(GetTransform().Position(), l.Position(), l.Rotation(),
                             listener->Rolloff);
}

void AudioSource::Play() {
    IAudioService* audio = CurrentAudio();
    if (!audio) {
        return;
    }
    // The old voice stops before the clip is checked, so Play with no clip set silences the
    // source.
    if (_voice != 0) {
        audio->Stop(_voice);
        _voice = 0;
    }
    if (!_clip) {
        return;
    }
    const SpatialMix mix = CurrentMix();
    PlayRequest request;
    request.Clip = _clip;
    request.Volume = _volume;
    request.Gain = mix.Gain;
    request.Pan = mix.Pan;
    request.Loop = _loop;
    request.Positional = Spatial;
    request.Position = GetTransform().Position();
    _voice = audio->Play(request);
}

void AudioSource::Stop() {
    if (_voice != 0) {
        if (IAudioService* audio = CurrentAudio()) {
            audio->Stop(_voice);
        }
        // The id is cleared even when no service is left to stop the voice, so the source never
        // refers to a stale one.
        _voice = 0;
    }
}

bool AudioSource::IsPlaying() const {
    if (_voice == 0) {
        return false;
    }
    IAudioService* audio = CurrentAudio();
    return audio && audio->IsPlaying(_voice);
}

VoiceId AudioSource::PlayClipAtPoint(const AudioClipPtr& clip, Vec3 position, float volume) {
    IAudioService* audio = CurrentAudio();
    if (!audio || !clip) {
        return 0;
    }
    PlayRequest request;
    request.Clip = clip;
    request.Volume = std::clamp(volume, 0.0f, 1.0f);
    request.Positional = true;
    request.Position = position;
    // The mix is taken once, from the listener's place at this moment. With no listener the
    // request keeps its defaults, gain 1 and pan 0.
    if (AudioListener* listener = AudioListener::Active()) {
        const Transform& l = listener->GetTransform();
        const SpatialMix mix =
            ComputeSpatialMix(position, l.Position(), l.Rotation(), listener->Rolloff);
        request.Gain = mix.Gain;
        request.Pan = mix.Pan;
    }
    return audio->Play(request);
}

void AudioSource::Start() {
    if (PlayOnAwake) {
        Play();
    }
}

void AudioSource::LateUpdate() {
    if (Spatial && _voice != 0) {
        if (IAudioService* audio = CurrentAudio()) {
            const SpatialMix mix = CurrentMix();
            audio->SetVoice(_voice, _volume, mix.Gain, mix.Pan);
        }
    }
}

void AudioSource::OnDestroy() {
    // A looping voice never ends by itself, and its id is lost with this component.
    Stop();
}

namespace {
// Relaxed ordering is enough because the flag stands alone and publishes no other data.
std::atomic<bool> g_soundEffectsOn{true};
}  // namespace

bool SoundEffects::On() {
    return g_soundEffectsOn.load(std::memory_order_relaxed);
}

void SoundEffects::SetOn(bool on) {
    g_soundEffectsOn.store(on, std::memory_order_relaxed);
}

}  // namespace engine
