#pragma once

// Sound data held in memory. The game synthesizes its sounds, so clips are made from
// sample buffers (16-bit integer or float, interleaved channels), not loaded from
// files. Clips are shared and immutable once made.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

class AudioClip {
public:
    // Interleaved samples, `channels` 1 (mono) or 2 (stereo), at `sampleRate` frames
    // per second. Float samples are clamped to [-1, 1].
    static std::shared_ptr<AudioClip> FromPcm16(std::string name,
                                                std::span<const std::int16_t> samples, int channels,
                                                int sampleRate);
    static std::shared_ptr<AudioClip> FromFloat(std::string name, std::span<const float> samples,
                                                int channels, int sampleRate);

    const std::string& Name() const { return _name; }
    int Channels() const { return _channels; }
    int SampleRate() const { return _sampleRate; }
    std::size_t Frames() const { return _samples.size() / static_cast<std::size_t>(_channels); }
    // Length in seconds.
    float Length() const;
    // Interleaved float samples in [-1, 1].
    const std::vector<float>& Samples() const { return _samples; }

    // Writes the clip as a 16-bit PCM WAV file; false (and an error line) on failure.
    bool WriteWav(const std::string& path) const;

    AudioClip(std::string name, std::vector<float> samples, int channels, int sampleRate);

private:
    std::string _name;
    std::vector<float> _samples;
    int _channels;
    int _sampleRate;
};

using AudioClipPtr = std::shared_ptr<const AudioClip>;

}  // namespace engine
