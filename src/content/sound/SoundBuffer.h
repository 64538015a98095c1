#pragma once

// A synthesized sound in memory, its 16-bit PCM form and its WAV file form.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sound {

// Mono samples in -1..1 at SampleRate.
struct SoundBuffer {
    std::string Name;
    int SampleRate = 44100;
    std::vector<float> Samples;

    double Seconds() const { return SampleRate > 0 ? double(Samples.size()) / SampleRate : 0.0; }
};

// Signed 16-bit samples: x * 32767 rounded to nearest, x clamped to -1..1 first
// (so -1 maps to -32767 and the scale is symmetric); NaN maps to 0.
std::vector<std::int16_t> ToPcm16(std::span<const float> samples);
inline std::vector<std::int16_t> ToPcm16(const SoundBuffer& sound) {
    return ToPcm16(sound.Samples);
}

// The complete bytes of a canonical WAV file (RIFF, one "fmt " chunk of PCM format 1,
// mono, 16 bits, then one "data" chunk), all fields little-endian. Suitable for loaders
// that read a WAV from memory.
std::vector<std::uint8_t> EncodeWav(const SoundBuffer& sound);

// Writes EncodeWav(sound) to path; throws std::runtime_error naming the path on failure.
void WriteWav(const std::filesystem::path& path, const SoundBuffer& sound);

}  // namespace sound
