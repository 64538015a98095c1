#pragma once

// What a sound backend offers: voices that play a clip at a level and a stereo pan.
// Game code uses AudioSource and AudioSource::PlayClipAtPoint instead.

#include <cstdint>

#include "engine/audio/AudioClip.h"
#include "engine/math/Math.h"

namespace engine {

using VoiceId = std::uint64_t;  // 0: no voice

struct PlayRequest {
    AudioClipPtr Clip;
    float Volume = 1.0f;  // the caller's volume, 0..1
    float Gain = 1.0f;    // distance attenuation, 0..1 (1 for sounds that are not placed)
    float Pan = 0.0f;     // -1 all left .. 1 all right
    bool Loop = false;
    bool Positional = false;  // played at Position (a one-shot at a scene point)
    Vec3 Position{0.0f};
};

class IAudioService {
public:
    virtual ~IAudioService() = default;
    // Starts a voice; 0 when nothing could be played (no device, no clip).
    virtual VoiceId Play(const PlayRequest& request) = 0;
    // Changes a playing voice: its level is volume x gain. A voice at level 0 keeps
    // playing silently.
    virtual void SetVoice(VoiceId voice, float volume, float gain, float pan) = 0;
    virtual void Stop(VoiceId voice) = 0;
    // True until the voice's clip has played to its end (never for a looping voice)
    // or it was stopped.
    virtual bool IsPlaying(VoiceId voice) = 0;
    // Holds or resumes every voice where it is (the application went to the background
    // or came back). Paused voices still count as playing.
    virtual void SetPaused(bool /*paused*/) {}
};

// Loudness and stereo position of a sound at `source` heard from a listener.
struct SpatialMix {
    float Gain = 1.0f;
    float Pan = 0.0f;
};

struct Rolloff {
    float MinDistance = 15.0f;   // full loudness up to this distance
    float MaxDistance = 150.0f;  // silent beyond it
};

// Inverse-distance attenuation (MinDistance / distance beyond MinDistance, 0 beyond
// MaxDistance) and a pan from the side of the listener the sound comes from.
SpatialMix ComputeSpatialMix(Vec3 source, Vec3 listenerPosition, Quat listenerRotation,
                             const Rolloff& rolloff);

// Left and right channel factors (0..1) of a pan: constant power, both 1 at the
// centre.
void PanToChannels(float pan, float& left, float& right);

}  // namespace engine
