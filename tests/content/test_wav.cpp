// 16-bit conversion and WAV files, read back with an independent parser.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "content/sound/GameSounds.h"
#include "content/sound/SoundBuffer.h"

namespace fs = std::filesystem;

namespace {

// Checks float-to-16-bit sample conversion and WAV output against expectations worked out by hand.
// The file tests write into a fresh temporary folder, read the raw bytes back and decode them with
// small little-endian helpers, so a mistake in the encoder cannot hide behind a matching mistake
// in a shared reader. The folder disappears with the object that made it, so that object has to
// outlive every use of its path.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        _path = fs::temp_directory_path() /
                ("throng_wav_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        fs::create_directories(_path);
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which matters because an
        // exception leaving a destructor ends the program.
        std::error_code ec;
        fs::remove_all(_path, ec);
    }
    const fs::path& Path() const { return _path; }

private:
    fs::path _path;
};

std::vector<std::uint8_t> ReadFile(const fs::path& p) {
    // A file that cannot be opened yields an empty vector, which the size assertions in the tests
    // then catch.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Each byte is widened before its shift; a plain byte would promote to signed int, and 0x80 <<
    // 24 does not fit there.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}
std::string Tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 4));
}

}  // namespace

TEST(Pcm16, ScalesRoundsAndClamps) {
    struct Case {
        float In;
        std::int16_t Out;
    };
    // Full scale is 32767 on both sides, so -32768 never comes out, even for -7. Halves round away
    // from zero: 0.5 * 32767 = 16383.5 becomes 16384. NaN must give silence.
    const Case cases[] = {{0.0f, 0},           {1.0f, 32767},     {-1.0f, -32767},
                          {0.5f, 16384},       {-0.5f, -16384},   {2.0f, 32767},
                          {-7.0f, -32767},     {1.0f / 32767, 1}, {0.4f / 32767, 0},
                          {-0.6f / 32767, -1}, {std::nanf(""), 0}};
    for (const Case& c : cases) {
        const float in[] = {c.In};
        EXPECT_EQ(sound::ToPcm16(in).at(0), c.Out) << c.In;
    }
}

TEST(Wav, WrittenFileHasCanonicalHeaderAndTheSamples) {
    TempDir dir;
    const sound::SoundBuffer click = sound::MakeClickSound();
    const fs::path file = dir.Path() / "ui_click.wav";
    sound::WriteWav(file, click);

    const std::vector<std::uint8_t> b = ReadFile(file);
    const std::size_t n = click.Samples.size();
    // Fatal on mismatch, because the reads below index the bytes unchecked.
    ASSERT_EQ(b.size(), 44 + 2 * n);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36, plus the samples.
    EXPECT_EQ(U32(b, 4), 36 + 2 * n);
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "fmt ");
    EXPECT_EQ(U32(b, 16), 16u);     // PCM format chunk size
    EXPECT_EQ(U16(b, 20), 1);       // PCM
    EXPECT_EQ(U16(b, 22), 1);       // mono
    EXPECT_EQ(U32(b, 24), 44100u);  // sample rate
    EXPECT_EQ(U32(b, 28), 88200u);  // bytes per second
    EXPECT_EQ(U16(b, 32), 2);       // block align
    EXPECT_EQ(U16(b, 34), 16);      // bits per sample
    EXPECT_EQ(Tag(b, 36), "data");
    EXPECT_EQ(U32(b, 40), 2 * n);

    const std::vector<std::int16_t> pcm = sound::ToPcm16(click);
    for (std::size_t i = 0; i < n; ++i) {
        // The cast restores the sign: bytes FF FF read as 65535 and become -1.
        ASSERT_EQ(std::int16_t(U16(b, 44 + 2 * i)), pcm[i]) << i;
        ASSERT_NEAR(pcm[i] / 32767.0, click.Samples[i], 1.0 / 32767) << i;
    }
    EXPECT_EQ(sound::EncodeWav(click), b);
}

TEST(Wav, OtherRatesAndEmptySoundsStayConsistent) {
    TempDir dir;
    sound::SoundBuffer empty;
    empty.Name = "empty";
    // At half the usual rate, the byte rate becomes 22050 * 2 = 44100, so a header with fixed
    // rates would fail here.
    empty.SampleRate = 22050;
    const fs::path file = dir.Path() / "empty.wav";
    sound::WriteWav(file, empty);
    const std::vector<std::uint8_t> b = ReadFile(file);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(U32(b, 4), 36u);
    EXPECT_EQ(U32(b, 24), 22050u);
    EXPECT_EQ(U32(b, 28), 44100u);
    EXPECT_EQ(U32(b, 40), 0u);
}

TEST(Wav, UnwritablePathAndMissingRateThrow) {
    TempDir dir;
    const sound::SoundBuffer click = sound::MakeClickSound();
    EXPECT_THROW(sound::WriteWav(dir.Path() / "no_such_folder" / "x.wav", click),
                 std::runtime_error);
    sound::SoundBuffer broken = click;
    broken.SampleRate = 0;
    EXPECT_THROW(sound::EncodeWav(broken), std::runtime_error);
}
