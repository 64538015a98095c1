// The throng executable's command line.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The arguments go to the shell as they are, which splits them at spaces. system() returns a wait
// status, so the exit code has to be extracted; -1 stands for a process that did not exit
// normally.
int RunThrong(const std::string& args) {
    const std::string cmd = std::string("\"") + THRONG_BINARY + "\" " + args + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(App, DemoScreenshotAfterNFrames) {
    // The process id keeps test runs at the same time from writing the same file.
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("throng_app_" + std::to_string(::getpid()) + ".png");
    ASSERT_EQ(
        RunThrong("--demo --frames 20 --width 320 --height 200 --screenshot " + path.string()), 0);
    int w = 0, h = 0, n = 0;
    // The 4 asks for four channels per pixel; w and h still report the size stored in the file.
    unsigned char* data = stbi_load(path.string().c_str(), &w, &h, &n, 4);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    stbi_image_free(data);
    std::filesystem::remove(path);
}

TEST(App, OptionsAndFailures) {
    EXPECT_EQ(RunThrong("--help"), 0);
    EXPECT_EQ(RunThrong("--demo --headless --frames 5"), 0);
    // Failures are checked only as a non-zero result, not as a particular code.
    EXPECT_NE(RunThrong("--frames -3"), 0);
    EXPECT_NE(RunThrong("--headless --screenshot x.png"), 0);
    EXPECT_NE(RunThrong("--demo --frames 2 --screenshot /nonexistent-dir/x.png"), 0);
}

}  // namespace
