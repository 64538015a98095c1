#include "engine/audio/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "engine/core/Log.h"

namespace engine {

namespace {

void CheckFormat(std::size_t sampleCount, int channels, int sampleRate) {
    if (channels != 1 && channels != 2) {
        throw std::invalid_argument("audio clip: channels must be 1 or 2");
    }
    if (sampleRate < 1000 || sampleRate > 384000) {
        throw std::invalid_argument("audio clip: sample rate out of range");
    }
    if (sampleCount % static_cast<std::size_t>(channels) != 0) {
        throw std::invalid_argument("audio clip: sample count is not a whole number of frames");
    }
}

// Splits the value by shifts, low byte first as WAV requires, so the result doesn't depend on the
// host's byte order.
void PutU16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

void PutU32(std::ofstream& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.write(b, 4);
}

}  // namespace

AudioClip::AudioClip(std::string name, std::vector<float> samples, int channels, int sampleRate)
    : _name(std::move(name)),
      _samples(std::move(samples)),
      _channels(channels),
      _sampleRate(sampleRate) {
    // Reads the size from _samples because the parameter has already been moved from. Throwing
    // here means that no clip is made.
    CheckFormat(_samples.size(), channels, sampleRate);
}

AudioClip::AudioClip(std::string name, std::vector<std::int16_t> samples, int channels,
                     int sampleRate)
    : _name(std::move(name)),
      _pcm(std::move(samples)),
      _channels(channels),
      _sampleRate(sampleRate) {
    CheckFormat(_pcm.size(), channels, sampleRate);
}

std::shared_ptr<AudioClip> AudioClip::Pcm16Clip(std::string name, std::vector<std::int16_t> samples,
                                                int channels, int sampleRate) {
    return std::make_shared<AudioClip>(std::move(name), std::move(samples), channels, sampleRate);
}

std::shared_ptr<AudioClip> AudioClip::FromPcm16(std::string name,
                                                std::span<const std::int16_t> samples, int channels,
                                                int sampleRate) {
    CheckFormat(samples.size(), channels, sampleRate);
    std::vector<float> f(samples.size());
    // Dividing by 32768 maps -32768 to exactly -1, while 32767 ends just below 1.
    std::transform(samples.begin(), samples.end(), f.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    return std::make_shared<AudioClip>(std::move(name), std::move(f), channels, sampleRate);
}

std::shared_ptr<AudioClip> AudioClip::FromFloat(std::string name, std::span<const float> samples,
                                                int channels, int sampleRate) {
    CheckFormat(samples.size(), channels, sampleRate);
    std::vector<float> f(samples.size());
    // NaN would pass through clamp unchanged, so non-finite samples become silence.
    std::transform(samples.begin(), samples.end(), f.begin(),
                   [](float s) { return std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f; });
    return std::make_shared<AudioClip>(std::move(name), std::move(f), channels, sampleRate);
}

float AudioClip::Length() const {
    return static_cast<float>(Frames()) / static_cast<float>(_sampleRate);
}

bool AudioClip::WriteWav(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        Log::Error("Could not write {}", path);
        return false;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(SampleCount() * 2);
    out.write("RIFF", 4);
    PutU32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    PutU32(out, 16);
    PutU16(out, 1);  // PCM
    PutU16(out, static_cast<std::uint16_t>(_channels));
    PutU32(out, static_cast<std::uint32_t>(_sampleRate));
    PutU32(out, static_cast<std::uint32_t>(_sampleRate * _channels * 2));
    PutU16(out, static_cast<std::uint16_t>(_channels * 2));
    PutU16(out, 16);
    out.write("data", 4);
    PutU32(out, dataBytes);
    for (float s : _samples) {
        const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        PutU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    }
    for (std::int16_t s : _pcm) {
        PutU16(out, static_cast<std::uint16_t>(s));
    }
    if (!out) {
        Log::Error("Could not write {}", path);
        return false;
    }
    return true;
}

}  // namespace engine
