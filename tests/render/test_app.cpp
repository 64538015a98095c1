// The throng executable's command line.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

int Run(const char* binary, const std::string& args) {
    const std::string cmd = std::string("\"") + binary + "\" " + args + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
int RunThrong(const std::string& args) {
    return Run(THRONG_BINARY, args);
}
// The demo scene and the model gallery are throng-tool's, not the game's.
int RunTool(const std::string& args) {
    return Run(THRONG_TOOL_BINARY, args);
}

// The PNG written after N frames has the window's size.
void ExpectScreenshot(const std::function<int(const std::string&)>& run, const std::string& args) {
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("throng_app_" + std::to_string(::getpid()) + ".png");
    ASSERT_EQ(run(args + " --frames 20 --width 320 --height 200 --screenshot " + path.string()), 0)
        << args;
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(path.string().c_str(), &w, &h, &n, 4);
    ASSERT_NE(data, nullptr) << args;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    stbi_image_free(data);
    std::filesystem::remove(path);
}

TEST(App, ScreenshotAfterNFrames) {
    // An autopilot run keeps no preferences or analytics of its own.
    ExpectScreenshot(RunThrong, "--autopilot");
    ExpectScreenshot(RunTool, "demo --window");
    ExpectScreenshot(RunTool, "gallery --window --row 1");
}

TEST(App, OptionsAndFailures) {
    EXPECT_EQ(RunThrong("--help"), 0);
    EXPECT_EQ(RunThrong("--headless --no-analytics --frames 5"), 0);
    EXPECT_NE(RunThrong("--frames -3"), 0);
    EXPECT_NE(RunThrong("--headless --screenshot x.png"), 0);
    EXPECT_NE(RunThrong("--autopilot --frames 2 --screenshot /nonexistent-dir/x.png"), 0);
    EXPECT_NE(RunThrong("--demo --headless --frames 2"), 0) << "the demo is not the game's";
    EXPECT_EQ(RunTool("demo --frames 5"), 0);
    EXPECT_EQ(RunTool("gallery --row 3 --frames 5"), 0);
    EXPECT_NE(RunTool("gallery --row 9"), 0);
    EXPECT_NE(RunTool("demo --screenshot x.png"), 0) << "a screenshot needs the window";
    EXPECT_NE(RunTool("demo --window --frames 2 --screenshot /nonexistent-dir/x.png"), 0);
}

}  // namespace
