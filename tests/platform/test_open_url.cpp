/*
 * Checks which addresses may be opened and how the opener program is started. The process tests
 * replace the real opener with a shell script that records its arguments in a file inside a
 * temporary directory. The script runs as a separate process, so a test has to poll for that file
 * before it can compare the contents. The last test goes through Application and the headless
 * services instead, which keep a list of opened addresses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/core/Log.h"
#include "engine/platform/Application.h"

using namespace engine;

TEST(OpenUrl, OnlyWebAddressesAreOpenable) {
    // The scheme is matched without regard to case, a host must follow it, and a space or line
    // break anywhere refuses the address. Shell characters are allowed, since no shell reads them.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/game?id=1&x=2", true},
        {"http://example.org", true},
        {"HTTPS://Example.org/", true},
        {"https://example.org/$(touch${IFS}pwned);`id`|x", true},  // one argument, no shell
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"https://", false},
        {"https:///path", false},
        {"-https://example.org", false},
        {"https://example.org/a b", false},
        {"https://example.org/\nsecond", false},
        {"", false},
        {"example.org", false},
    };
    for (const auto& [url, ok] : cases) {
        EXPECT_EQ(IsOpenableUrl(url), ok) << url;
    }
}

namespace {

// A stand-in opener on PATH that writes each argument it got on its own line.
std::string MakeRecordingOpener(const TempDir& dir) {
    const std::string script = dir.File("record-open");
    // The script writes to a .part file and then renames it, so a reader that finds args.txt finds
    // it complete. The temporary stream closes at the end of the statement, which matters because
    // Linux will not run a file still open for writing.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                          << dir.File("args.txt") << ".part\"\nmv \"" << dir.File("args.txt")
                          << ".part\" \"" << dir.File("args.txt") << "\"\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

// Tries every 10 ms for up to 30 seconds. On a timeout the returned text fails the caller's
// comparison and shows up in its message.
std::string WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        if (in) {
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(timed out)";
}

}  // namespace

TEST(OpenUrl, TheAddressReachesTheOpenerAsOneArgument) {
    TempDir dir;
    const std::string opener = MakeRecordingOpener(dir);
    const std::string url = "https://example.org/a;b$(touch${IFS}x)&c='d'";
    ASSERT_TRUE(SpawnUrlOpener(opener, url));
    // The script ends each argument with a line break, so an address split in two would give an
    // extra line.
    EXPECT_EQ(WaitForFile(dir.File("args.txt")), url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x"));
}

TEST(OpenUrl, ARefusedAddressStartsNothing) {
    TempDir dir;
    const std::string opener = MakeRecordingOpener(dir);
    LogCapture log;
    EXPECT_FALSE(SpawnUrlOpener(opener, "file:///etc/passwd"));
    EXPECT_TRUE(log.ContainsSubstring("Refused to open address"));
    // A file that should never appear cannot be waited for, so this pause gives a wrongly started
    // script time to write it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(dir.File("args.txt")));
}

TEST(OpenUrl, AMissingOpenerIsReported) {
    LogCapture log;
    EXPECT_FALSE(SpawnUrlOpener("/nonexistent/xdg-open", "https://example.org"));
    EXPECT_TRUE(log.ContainsSubstring("Could not start"));
}

TEST(OpenUrl, DesktopServicesUseXdgOpenFromPath) {
    TempDir dir;
    const std::string opener = MakeRecordingOpener(dir);
    std::filesystem::rename(opener, dir.File("xdg-open"));
    // Copied into a string because setenv may invalidate the pointer from getenv. The old entries
    // stay behind the new one, as the script itself needs to find mv.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.Path().string() + ":" + oldPath).c_str(), 1);
    DesktopPlatformServices services;
    const bool ok = services.OpenURL("https://example.org/x");
    ::setenv("PATH", oldPath.c_str(), 1);
    // Asserted only after PATH is back, so a failure here cannot leave the changed value to later
    // tests.
    ASSERT_TRUE(ok);
    EXPECT_EQ(WaitForFile(dir.File("args.txt")), "https://example.org/x\n");
}

TEST(OpenUrl, ApplicationGoesThroughTheEnginesServices) {
    HeadlessEngine eng;
    auto services = HeadlessPlatformServices::Install(eng.GetEngine());
    EXPECT_TRUE(Application::OpenURL("https://example.org/store"));
    EXPECT_FALSE(Application::OpenURL("file:///etc/passwd"));
    // The refused address must leave no entry in the list.
    EXPECT_EQ(services->OpenedUrls, std::vector<std::string>{"https://example.org/store"});

    Application::Quit();
    EXPECT_TRUE(eng.GetEngine().QuitRequested());
    EXPECT_TRUE(eng.Platform().QuitRequested);
}
