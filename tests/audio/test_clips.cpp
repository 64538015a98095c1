#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "TempDir.h"
#include "Tone.h"
#include "engine/audio/AudioClip.h"

using namespace engine;

TEST(AudioClip, FromPcm16AndFloat) {
    const std::int16_t pcm[] = {0, 16384, -32768, 32767};
    auto a = AudioClip::FromPcm16("pcm", pcm, 2, 44100);
    EXPECT_EQ(a->Frames(), 2u);
    EXPECT_EQ(a->Channels(), 2);
    // 16-bit values are divided by 32768, so 16384 becomes 0.5 and -32768 exactly -1.
    EXPECT_FLOAT_EQ(a->Samples()[1], 0.5f);
    EXPECT_FLOAT_EQ(a->Samples()[2], -1.0f);

    const float f[] = {2.0f, -3.0f, 0.25f, NAN};
    auto b = AudioClip::FromFloat("float", f, 1, 8000);
    // Values beyond full scale are cut to 1 or -1, and NaN becomes silence.
    EXPECT_EQ(b->Samples(), (std::vector<float>{1.0f, -1.0f, 0.25f, 0.0f}));
    EXPECT_FLOAT_EQ(b->Length(), 4.0f / 8000.0f);
}

TEST(AudioClip, RejectsImpossibleFormats) {
    const float f[] = {0.0f, 0.0f, 0.0f};
    EXPECT_THROW(AudioClip::FromFloat("x", f, 3, 44100), std::invalid_argument);
    EXPECT_THROW(AudioClip::FromFloat("x", f, 2, 44100), std::invalid_argument);  // 1.5 frames
    EXPECT_THROW(AudioClip::FromFloat("x", f, 1, 0), std::invalid_argument);
}

namespace {

std::string RunCommand(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return out;
    }
    std::array<char, 256> buf{};
    // fgets takes at most 255 characters at a time; appending joins longer lines again.
    while (std::fgets(buf.data(), buf.size(), pipe.get())) {
        out += buf.data();
    }
    return out;
}

double StatValue(const std::string& stat, const std::string& name) {
    const auto at = stat.find(name);
    if (at == std::string::npos) {
        return -1.0;
    }
    // The colon is searched from the name onward, so colons in earlier lines don't match.
    return std::stod(stat.substr(stat.find(':', at) + 1));
}

}  // namespace

// sox reads the file back: the right length, loudness and pitch.
TEST(AudioClip, WrittenWavIsWhatSoxHears) {
    TempDir dir;
    const std::string path = dir.File("tone.wav");
    auto tone = MakeTone(440.0f, 0.5f, 0.5f, 22050);
    ASSERT_TRUE(tone->WriteWav(path));
    // sox prints its statistics on the error stream, which has to be merged into the pipe.
    const std::string stat = RunCommand("sox '" + path + "' -n stat 2>&1");
    ASSERT_NE(stat.find("Length (seconds)"), std::string::npos) << stat;
    EXPECT_NEAR(StatValue(stat, "Length (seconds)"), 0.5, 0.001);
    EXPECT_NEAR(StatValue(stat, "Maximum amplitude"), 0.5, 0.01);
    // A sine's RMS is its peak over root 2, here about 0.354. The run of spaces in the name must
    // match sox's own column layout.
    EXPECT_NEAR(StatValue(stat, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(StatValue(stat, "Rough   frequency"), 440.0, 10.0);
    const std::string info =
        RunCommand("soxi -c '" + path + "'; soxi -r '" + path + "'; soxi -b '" + path + "'");
    EXPECT_EQ(info, "1\n22050\n16\n");
}

TEST(AudioClip, SixteenBitClipsKeepTheirSamplesAtHalfTheMemory) {
    std::vector<std::int16_t> pcm = {0, 16384, -32768, 32767, -1, 1};
    auto clip = AudioClip::Pcm16Clip("pcm", pcm, 2, 22050);
    EXPECT_TRUE(clip->IsPcm16());
    EXPECT_TRUE(clip->Samples().empty());
    EXPECT_EQ(clip->Pcm16(), pcm);
    EXPECT_EQ(clip->Frames(), 3u);
    EXPECT_FLOAT_EQ(clip->Length(), 3.0f / 22050.0f);
    EXPECT_EQ(clip->Bytes(), pcm.size() * 2);
    const float f[] = {0.0f, 0.5f, -0.5f, 1.0f, 0.0f, 0.0f};
    auto floats = AudioClip::FromFloat("float", f, 2, 22050);
    EXPECT_FALSE(floats->IsPcm16());
    EXPECT_EQ(floats->Bytes(), 2 * clip->Bytes());
    EXPECT_THROW(AudioClip::Pcm16Clip("odd", {1, 2, 3}, 2, 22050), std::invalid_argument);

    // Its WAV file holds the very samples.
    TempDir dir;
    const std::string path = dir.File("pcm.wav");
    ASSERT_TRUE(clip->WriteWav(path));
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 44u + pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
        EXPECT_EQ(s, pcm[i]);
    }
}
