#pragma once

// An audio service that plays nothing and records every play, for tests. A voice
// counts as playing until its clip's length has passed on the game clock (looping
// voices until they are stopped).

#include <map>
#include <memory>
#include <vector>

#include "engine/audio/AudioService.h"
#include "engine/core/Engine.h"

namespace engine {

class HeadlessAudio : public IAudioService {
public:
    struct PlayRecord {
        VoiceId Voice = 0;
        AudioClipPtr Clip;
        float Volume = 1.0f;
        float Gain = 1.0f;
        float Pan = 0.0f;
        bool Loop = false;
        bool Positional = false;
        Vec3 Position{0.0f};
        double Time = 0.0;  // game clock when it started
    };

    // Registers a new recorder as the engine's audio service.
    static std::shared_ptr<HeadlessAudio> Install(Engine& engine) {
        auto audio = std::make_shared<HeadlessAudio>();
        engine.SetService<IAudioService>(audio);
        return audio;
    }

    VoiceId Play(const PlayRequest& request) override;
    void SetVoice(VoiceId voice, float volume, float gain, float pan) override;
    void Stop(VoiceId voice) override;
    bool IsPlaying(VoiceId voice) override;
    void SetPaused(bool paused) override { _paused = paused; }
    bool Paused() const { return _paused; }

    // Every play so far, in order.
    const std::vector<PlayRecord>& Plays() const { return _plays; }
    // Plays of one clip.
    std::size_t PlayCount(const AudioClipPtr& clip) const;
    // The current settings of a voice (its last SetVoice), or null once it is gone.
    const PlayRecord* Voice(VoiceId voice) const;
    void Clear();

private:
    std::vector<PlayRecord> _plays;
    std::map<VoiceId, PlayRecord> _voices;
    VoiceId _next = 0;
    bool _paused = false;
};

}  // namespace engine
