// `throng-tool sounds --out DIR`: writes every sound, and a clang-built tool writes the
// very same bytes (no compiler-dependent order of random draws or floating point).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "content/sound/GameSounds.h"

namespace fs = std::filesystem;

namespace {

// Runs the sound tool as a separate process and compares the files it writes with the library's
// own output and with those of a second build. Each test takes a folder from the fixture, hands
// RunSounds a path below it, and the comparing tests read the results back with WavNames and
// Bytes. Two random numbers in a folder's name keep repeated or parallel runs apart, and the
// fixture deletes the folders when the test ends.
fs::path FreshDir(const std::string& stem) {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() /
                 (stem + "_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
}

// Runs `tool sounds --out out`, its output going to a log next to out.
int RunSounds(const fs::path& tool, const fs::path& out) {
    // The shell opens the log before the tool starts, so it lies beside out, which the tool has
    // yet to make.
    const fs::path log = out.parent_path() / (out.filename().string() + ".log");
    const std::string cmd = "\"" + tool.string() + "\" sounds --out \"" + out.string() + "\" > \"" +
                            log.string() + "\" 2>&1";
    return std::system(cmd.c_str());
}

// A file that cannot be opened gives an empty vector, which never equals real WAV data.
std::vector<char> Bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::set<std::string> WavNames(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".wav") {
            names.insert(e.path().stem().string());
        }
    }
    return names;
}

class SoundTool : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too; the error_code form keeps a failed removal from throwing.
    void TearDown() override {
        std::error_code ec;
        for (const fs::path& d : _dirs) {
            fs::remove_all(d, ec);
        }
    }
    fs::path Dir(const std::string& stem) { return _dirs.emplace_back(FreshDir(stem)); }

private:
    std::vector<fs::path> _dirs;
};

}  // namespace

TEST_F(SoundTool, WritesEverySoundAsTheLibraryMakesIt) {
    const fs::path out = Dir("throng_sounds") / "wavs";  // made by the tool
    ASSERT_EQ(RunSounds(THRONG_TOOL_PATH, out), 0);

    std::set<std::string> expected;
    for (const sound::SoundBuffer& s : sound::MakeGameSounds()) {
        expected.insert(s.Name);
    }
    // MakeGameSounds returns only the effects, so the music names are added by hand.
    expected.insert("music_menu");
    expected.insert("music_battle");
    expected.insert("music_battle_drive");
    EXPECT_EQ(WavNames(out), expected);

    const sound::SoundBuffer toggle = sound::MakeToggleSound();
    const std::vector<std::uint8_t> wav = sound::EncodeWav(toggle);
    EXPECT_EQ(Bytes(out / "ui_toggle.wav"), std::vector<char>(wav.begin(), wav.end()));
}

TEST_F(SoundTool, ClangBuildWritesTheSameBytes) {
    if (!fs::exists(THRONG_CLANG_TOOL_PATH)) {
        GTEST_SKIP() << "no clang-built throng-tool (make build-clang-tool)";
    }
    const fs::path dir = Dir("throng_sounds");
    const fs::path gcc = dir / "gcc", clang = dir / "clang";
    ASSERT_EQ(RunSounds(THRONG_TOOL_PATH, gcc), 0);
    ASSERT_EQ(RunSounds(THRONG_CLANG_TOOL_PATH, clang), 0);
    const std::set<std::string> names = WavNames(gcc);
    ASSERT_EQ(WavNames(clang), names);
    for (const std::string& name : names) {
        // Comparing inside EXPECT_TRUE makes a mismatch print the sound's name instead of both
        // files' bytes.
        EXPECT_TRUE(Bytes(gcc / (name + ".wav")) == Bytes(clang / (name + ".wav"))) << name;
    }
}

TEST_F(SoundTool, FailsWhenTheFolderCannotBeMade) {
    const fs::path dir = Dir("throng_sounds_blocked");
    std::ofstream(dir / "file") << "not a folder";
    EXPECT_NE(RunSounds(THRONG_TOOL_PATH, dir / "file" / "wavs"), 0);
}
