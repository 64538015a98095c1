/*
 * Turns float samples into 16-bit PCM and wraps them in a WAV image built wholly in memory.
 * WriteWav calls EncodeWav, which checks the sound, appends a 44-byte header and then the samples
 * from ToPcm16. The Put helpers append to one vector, so their call order is the file layout.
 */
#include "content/sound/SoundBuffer.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace sound {

namespace {

// Shifting puts the low byte first whatever the host's byte order; bits above 16 are dropped.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v & 0xFF));
    out.push_back(std::uint8_t((v >> 8) & 0xFF));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// tag + 4 leaves out the literal's terminating NUL.
void PutTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

std::vector<std::int16_t> ToPcm16(std::span<const float> samples) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.size());
    for (float x : samples) {
        // NaN fails both comparisons below, so it would pass the clamp and reach lround.
        if (std::isnan(x)) {
            pcm.push_back(0);
            continue;
        }
        const double clamped = x < -1.0f ? -1.0 : (x > 1.0f ? 1.0 : double(x));
        pcm.push_back(std::int16_t(std::lround(clamped * 32767.0)));
    }
    return pcm;
}

std::vector<std::uint8_t> EncodeWav(const SoundBuffer& sound) {
    constexpr std::uint32_t channels = 1;
    constexpr std::uint32_t bitsPerSample = 16;
    constexpr std::uint32_t blockAlign = channels * bitsPerSample / 8;
    if (sound.SampleRate <= 0) {
        throw std::runtime_error("sound '" + sound.Name + "' has no sample rate");
    }
    // Computed in 64 bits so the limit check sees the true size before it is narrowed.
    const std::uint64_t dataBytes = std::uint64_t(sound.Samples.size()) * blockAlign;
    // The RIFF size field counts everything after itself: 4 ("WAVE") + 24 (fmt) + 8 + data.
    if (dataBytes + 36 > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("sound '" + sound.Name + "' is too long for a WAV file");
    }
    const auto rate = std::uint32_t(sound.SampleRate);

    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    PutU32(out, std::uint32_t(36 + dataBytes));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutU32(out, 16);  // size of the PCM format chunk
    PutU16(out, 1);   // PCM
    PutU16(out, channels);
    PutU32(out, rate);
    PutU32(out, rate * blockAlign);  // bytes per second
    PutU16(out, blockAlign);
    PutU16(out, bitsPerSample);
    PutTag(out, "data");
    PutU32(out, std::uint32_t(dataBytes));
    for (std::int16_t s : ToPcm16(sound)) {
        // The cast keeps the two's complement bits: -32767 becomes 0x8001, written as 01 80.
        PutU16(out, std::uint16_t(s));
    }
    return out;
}

void WriteWav(const std::filesystem::path& path, const SoundBuffer& sound) {
    // Encoding first means a rejected sound throws before trunc empties an existing file.
    const std::vector<std::uint8_t> bytes = EncodeWav(sound);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot open '" + path.string() + "' for writing");
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes buffered bytes, so a late write error shows in the check below.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write '" + path.string() + "'");
    }
}

}  // namespace sound
