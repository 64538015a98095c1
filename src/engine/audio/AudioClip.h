#pragma once

// Sound data held in memory. The game synthesizes its sounds, so clips are made from
// sample buffers (16-bit integer or float, interleaved channels), not loaded from
// files. Clips are shared and immutable once made. A clip keeps its samples either as
// floats or, made with Pcm16Clip, as the 16-bit integers themselves: half the memory,
// which counts for minute-long music loops.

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
    // Keeps the 16-bit samples as they are (Samples() is empty; read Pcm16()).
    static std::shared_ptr<AudioClip> Pcm16Clip(std::string name, std::vector<std::int16_t> samples,
                                                int channels, int sampleRate);

    const std::string& Name() const { return _name; }
    int Channels() const { return _channels; }
    int SampleRate() const { return _sampleRate; }
    std::size_t Frames() const { return SampleCount() / static_cast<std::size_t>(_channels); }
    // Length in seconds.
    float Length() const;
    // Interleaved float samples in [-1, 1]; empty for a 16-bit clip.
    const std::vector<float>& Samples() const { return _samples; }
    // Whether the clip keeps 16-bit samples (Pcm16) instead of floats (Samples).
    bool IsPcm16() const { return !_pcm.empty(); }
    // Interleaved 16-bit samples of a 16-bit clip; empty for a float clip.
    const std::vector<std::int16_t>& Pcm16() const { return _pcm; }
    // Memory the samples take.
    std::size_t Bytes() const {
        return _samples.size() * sizeof(float) + _pcm.size() * sizeof(std::int16_t);
    }

    // Writes the clip as a 16-bit PCM WAV file; false (and an error line) on failure.
    bool WriteWav(const std::string& path) const;

    AudioClip(std::string name, std::vector<float> samples, int channels, int sampleRate);
    AudioClip(std::string name, std::vector<std::int16_t> samples, int channels, int sampleRate);

private:
    std::size_t SampleCount() const { return _samples.size() + _pcm.size(); }

    std::string _name;
    std::vector<float> _samples;
    std::vector<std::int16_t> _pcm;
    int _channels;
    int _sampleRate;
};

using AudioClipPtr = std::shared_ptr<const AudioClip>;

}  // namespace engine
