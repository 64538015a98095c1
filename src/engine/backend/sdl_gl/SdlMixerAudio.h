#pragma once

// The real audio service: SDL2_mixer channels playing clips converted to the device's
// format. Opening the device may fail (no sound card, no server); the service then
// stays silent and says so once in the log.

#include <memory>

#include "engine/audio/AudioService.h"

namespace engine {

class SdlMixerAudio : public IAudioService {
public:
    struct Settings {
        int Frequency = 48000;
        int BufferFrames = 1024;
        int Channels = 32;  // mixer channels to start with; grows up to 256 when busy
    };

    SdlMixerAudio();
    explicit SdlMixerAudio(const Settings& settings);
    ~SdlMixerAudio() override;
    SdlMixerAudio(const SdlMixerAudio&) = delete;
    SdlMixerAudio& operator=(const SdlMixerAudio&) = delete;

    // Whether the device opened.
    bool IsOpen() const;

    VoiceId Play(const PlayRequest& request) override;
    void SetVoice(VoiceId voice, float volume, float gain, float pan) override;
    void Stop(VoiceId voice) override;
    bool IsPlaying(VoiceId voice) override;
    void SetPaused(bool paused) override;

    // Voices started and not yet known to have ended.
    std::size_t ActiveVoices() const;
    // Bytes of clips kept converted to the device's format.
    std::size_t ConvertedBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace engine
