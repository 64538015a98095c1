// The throng command line with the game scene.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace {

// Starts the game binary through the shell and judges it from outside, by its exit code, its
// printed text and the files it leaves. Each test owns a TempDir that serves as the data folder;
// RunThrong starts the process with it, and RunScript does the same after writing a script of
// clicks and keys there. AnalyticsLines reduces the log to its events in order, so a test can
// compare the whole course of a game. Code stays -1 unless the process exits normally, so a failed
// start is never taken for success.
struct ProcessRun {
    int Code = -1;
    std::string Output;
};

// Runs throng with its preferences in `data` (never the user's own).
// `env`: more VAR=value words before the command.
ProcessRun RunThrong(const std::string& args, const TempDir& data, const std::string& env = "") {
    // The assignments stand before the command, so the shell sets them for this one process. The
    // arguments are pasted in as they are, so callers must quote values with spaces or an empty
    // value. Error output is joined to normal output because the tests look for messages in
    // Output.
    const std::string cmd = "XDG_DATA_HOME='" + data.Path().string() + "' " + env + " \"" +
                            THRONG_BINARY + "\" " + args + " 2>&1";
    ProcessRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    std::array<char, 4096> buf{};
    // A line longer than 4095 characters arrives in pieces, which the appending joins again.
    // Everything is read before pclose, since closing the pipe early could end a process that is
    // still writing.
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p) != nullptr) {
        r.Output += buf.data();
    }
    const int rc = ::pclose(p);
    // The exit status has a meaning only after a normal exit; otherwise the code is -1.
    r.Code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

TEST(ThrongApp, TheBattleIsTheDefaultSceneAndMakesAScreenshot) {
    TempDir dir;
    const std::string png = dir.File("battle.png");
    const ProcessRun r = RunThrong(
        "--frames 40 --autopilot --width 320 --height 180 --screenshot '" + png + "'", dir);
    ASSERT_EQ(r.Code, 0) << r.Output;
    EXPECT_NE(r.Output.find("frames per second"), std::string::npos) << r.Output;
    int w = 0, h = 0, n = 0;
    // The final 4 asks for four bytes a pixel whatever the file holds, and the indexing below
    // depends on that; n receives the file's own channel count.
    unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    // The player's squad stands in the middle of the view in its blue.
    int blue = 0;
    // Only the middle half in each direction is searched: at 320 by 180 that is x from 80 to 239
    // and y from 45 to 134, 14400 pixels in all.
    for (int y = h / 4; y < 3 * h / 4; ++y) {
        for (int x = w / 4; x < 3 * w / 4; ++x) {
            const unsigned char* c = pixels + (static_cast<std::size_t>(y) * w + x) * 4;
            // Blue must be bright and also lead the other channels, so white or grey does not
            // count. A pixel of 60, 100, 200 passes, because 200 is above 110, above 60 + 60 and
            // above 100 + 25.
            blue += c[2] > 110 && c[2] > c[0] + 60 && c[2] > c[1] + 25 ? 1 : 0;
        }
    }
    stbi_image_free(pixels);
    EXPECT_GT(blue, 20);
}

TEST(ThrongApp, AnAutopilotRunLeavesThePlayersPreferencesAlone) {
    // Fifteen seconds of battle: the autopilot kills and raises the best score, which a
    // player's own game would save when it quits.
    TempDir dir;
    const ProcessRun r = RunThrong("--autopilot --frames 900 --width 160 --height 90", dir);
    ASSERT_EQ(r.Code, 0) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "throng" / "preferences.json"));
}

// Counts the connections made to a loopback port while it lives; each is closed at once.
class CountingListener {
public:
    CountingListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(_fd, 64), 0);
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        _port = ntohs(addr.sin_port);
        _thread = std::thread([this] {
            while (!_stop) {
                pollfd p{_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    const int c = ::accept(_fd, nullptr, nullptr);
                    if (c >= 0) {
                        ++_accepted;
                        ::close(c);
                    }
                }
            }
        });
    }
    ~CountingListener() {
        _stop = true;
        _thread.join();
        ::close(_fd);
    }
    int Port() const { return _port; }
    int Accepted() const { return _accepted; }

private:
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::thread _thread;
};

// A developer's run (the autopilot, a chosen start size) posts nothing to the board; a
// player's game posts its best at start.
TEST(ThrongApp, DeveloperRunsPostNothingToTheLeaderboard) {
    struct Case {
        const char* Args;
        bool Posts;
    };
    for (const Case& c :
         {Case{"--headless --frames 240", true}, Case{"--headless --frames 600 --autopilot", false},
          Case{"--headless --frames 240 --start-units 40", false}}) {
        SCOPED_TRACE(c.Args);
        TempDir dir;
        CountingListener board;
        const ProcessRun r = RunThrong(
            std::string(c.Args) + " --score-host 127.0.0.1:" + std::to_string(board.Port()), dir);
        ASSERT_EQ(r.Code, 0) << r.Output;
        if (c.Posts) {
            EXPECT_GT(board.Accepted(), 0) << r.Output;
        } else {
            EXPECT_EQ(board.Accepted(), 0) << r.Output;
        }
    }
}

TEST(ThrongApp, HelpNamesTheServerSettingsAndBadValuesFail) {
    TempDir dir;
    const ProcessRun help = RunThrong("--help", dir);
    EXPECT_EQ(help.Code, 0);
    for (const char* s :
         {"--relay-host", "--relay-port", "--score-host", "THRONG_RELAY_HOST", "THRONG_RELAY_PORT",
          "THRONG_SCORE_HOST", "--screenshot", "--frames", "--headless", "--autopilot",
          "--start-units", "--no-ads", "--no-analytics", "--ad-game-id", "THRONG_AD_GAME_ID"}) {
        EXPECT_NE(help.Output.find(s), std::string::npos) << s;
    }
    EXPECT_NE(RunThrong("--headless --frames 2 --relay-port 70000", dir).Code, 0);
    const ProcessRun missing =
        RunThrong("--headless --frames 2 --game-data /nonexistent/gd.json", dir);
    EXPECT_NE(missing.Code, 0);
    EXPECT_NE(missing.Output.find("/nonexistent/gd.json"), std::string::npos) << missing.Output;
    EXPECT_EQ(RunThrong("--headless --frames 30 --relay-host 10.1.2.3 --relay-port 9100", dir).Code,
              0);
}

TEST(ThrongApp, ARelayListWithABadEntryIsRefusedAtStart) {
    TempDir dir;
    const ProcessRun help = RunThrong("--help", dir);
    EXPECT_NE(help.Output.find("--relays"), std::string::npos);
    EXPECT_NE(help.Output.find("THRONG_RELAYS"), std::string::npos);
    struct Case {
        const char* List;
        const char* Named;  // the entry the message names
    };
    // The cases are a missing port, an empty entry, port 0, a port that is no number, a missing
    // host and a port above 65535. Entries count from 1, and an empty one has no text to quote, so
    // its message must give its position.
    for (const Case& c :
         {Case{"127.0.0.1", "127.0.0.1"}, Case{"a.test:9050,,b.test:9051", "entry 2"},
          Case{"a.test:0", "a.test:0"}, Case{"a.test:9050,b.test:x", "b.test:x"},
          Case{":9050", ":9050"}, Case{"a.test:70000", "a.test:70000"}}) {
        const ProcessRun r =
            RunThrong(std::string("--headless --frames 2 --relays '") + c.List + "'", dir);
        EXPECT_NE(r.Code, 0) << c.List;
        EXPECT_NE(r.Output.find(c.Named), std::string::npos) << c.List << ": " << r.Output;
    }
    // The same command first succeeds without the variable, so the later failure can only come
    // from the list in it. The child inherits this process's environment, so the variable is
    // removed right after the run, before any check, and cannot reach later runs.
    const ProcessRun env = RunThrong("--headless --frames 2", dir);
    ASSERT_EQ(env.Code, 0) << env.Output;
    setenv("THRONG_RELAYS", "relay.test:9050,relay.test", 1);
    const ProcessRun badEnv = RunThrong("--headless --frames 2", dir);
    unsetenv("THRONG_RELAYS");
    EXPECT_NE(badEnv.Code, 0);
    EXPECT_NE(badEnv.Output.find("entry 2"), std::string::npos) << badEnv.Output;
    EXPECT_EQ(RunThrong("--headless --frames 2 --relays 127.0.0.1:9050,127.0.0.1:9051", dir).Code,
              0);
}

// Writes a script file and runs throng with it (offscreen window or --headless).
ProcessRun RunScript(const std::string& script, const std::string& args, const TempDir& dir) {
    const std::string path = dir.File("run.script");
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    // The score host is port 1 on the local machine, so a scripted game sends no score to a real
    // server.
    return RunThrong("--script '" + path + "' --score-host 127.0.0.1:1 " + args, dir);
}

// The lines of `text` that start with one of the analytics log lines, in order.
std::vector<std::string> AnalyticsLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // A last line without a newline is taken to the end of the text, and the next statement
        // then ends the loop.
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // The inner search finds the end of the first bracket and the outer one the end of the
        // second. In "[12:00] [info] GameStart" they are at 6 and 13, so the text from 15 on,
        // "GameStart", is kept. With no bracket at all, npos + 2 wraps to 1 and the search still
        // finds nothing.
        const std::size_t body = line.find("] ", line.find("] ") + 2);  // after time and level
        if (body == std::string::npos) {
            continue;
        }
        line = line.substr(body + 2);
        for (const char* p : {"GameStart", "GameOver: ", "ScreenVisit: "}) {
            // Searching backwards from position 0 can match only at the start, so a name further
            // inside a line does not count.
            if (line.rfind(p, 0) == 0) {
                out.push_back(line);
            }
        }
    }
    return out;
}

TEST(ThrongApp, AScriptedRunThroughPauseAndSettingsEndsOnTheMainMenu) {
    const std::string script =
        "# play (once the start-up logo is gone), pause, settings, close, resume, stop\n"
        "80 click PlayBtn\n"
        "130 click PauseBtn\n"
        "160 click SettingsBtn\n"
        "190 click CloseBtn\n"
        "220 click ResumeBtn\n"
        "250 key Escape\n"
        "280 click StopBtn\n"
        "310 quit\n";
    for (const char* mode : {"--width 320 --height 180", "--headless"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string png = dir.File("settings.png");
        const ProcessRun r = RunScript(script + "180 screenshot " + png + "\n", mode, dir);
        ASSERT_EQ(r.Code, 0) << r.Output;
        // A picture from the window; none without one.
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 4);
        EXPECT_EQ(pixels != nullptr, std::string(mode) != "--headless");
        if (pixels) {
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, 180);
            stbi_image_free(pixels);
        }
        const std::vector<std::string> expected = {
            "ScreenVisit: MainMenu", "GameStart",
            "ScreenVisit: None",     "ScreenVisit: Pause",
            "ScreenVisit: Settings", "ScreenVisit: Pause",
            "ScreenVisit: None",     "ScreenVisit: Pause",
            "GameOver: 0",           "ScreenVisit: MainMenu"};
        EXPECT_EQ(AnalyticsLines(r.Output), expected) << r.Output;
        // The same events, one JSON object a line, in the data folder.
        std::FILE* f = std::fopen((dir.Path() / "throng" / "analytics.jsonl").c_str(), "r");
        ASSERT_NE(f, nullptr);
        int lines = 0;
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
            lines += c == '\n' ? 1 : 0;
        }
        std::fclose(f);
        EXPECT_EQ(lines, static_cast<int>(expected.size()));
    }
}

TEST(ThrongApp, ABadScriptLineStopsTheRunWithFileLineAndWhatWasExpected) {
    struct Case {
        const char* script;
        const char* message;
    };
    // Script lines count from 1. The last case is well formed and fails because the stop button is
    // not showing at frame 10, when no game has been started; its message must still name the
    // script line.
    const Case cases[] = {
        {"10 click PlayBtn\n20 wobble\n", "run.script:2: expected a verb"},
        {"5 tap 2 0.5\n", "run.script:1: expected \"tap X Y\""},
        {"10 click StopBtn\n", "run.script:1: no active and visible button named \"StopBtn\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        const ProcessRun r = RunScript(c.script, "--headless", dir);
        EXPECT_EQ(r.Code, 2) << r.Output;
        EXPECT_NE(r.Output.find(c.message), std::string::npos) << r.Output;
    }
}

TEST(ThrongApp, AdsStartWithTheGameUnlessSwitchedOffAndABadTextTableStopsIt) {
    TempDir dir;
    const ProcessRun on = RunThrong("--headless --frames 90", dir);
    ASSERT_EQ(on.Code, 0) << on.Output;
    EXPECT_NE(on.Output.find("Ad: False"), std::string::npos) << on.Output;
    EXPECT_NE(on.Output.find("Ad: True"), std::string::npos) << on.Output;
    const ProcessRun off = RunThrong("--headless --frames 90 --no-ads", dir);
    ASSERT_EQ(off.Code, 0) << off.Output;
    // The shorter text covers both the True and the False line, so neither may appear.
    EXPECT_EQ(off.Output.find("Ad: "), std::string::npos) << off.Output;

    TempDir assets;
    // The real game data is copied so that the text table is the only thing wrong in this folder.
    std::filesystem::copy_file(std::filesystem::path(THRONG_ASSETS) / "game_data.json",
                               assets.Path() / "game_data.json");
    { std::ofstream(assets.Path() / "lang.json") << R"({"WordList": [{"Language": "Elvish"}]})"; }
    // Inside the string THRONG_ASSETS is an environment variable that points the game at the
    // folder made here; the macro of that name above is the path of the real assets.
    const ProcessRun bad =
        RunThrong("--headless --frames 2", dir, "THRONG_ASSETS='" + assets.Path().string() + "'");
    EXPECT_NE(bad.Code, 0);
    EXPECT_NE(bad.Output.find("lang.json: WordList[0].Language"), std::string::npos) << bad.Output;
}

// Bad values are refused with what is wrong and, for numbers, a range a person can read;
// none of them starts the game (nor aborts it).
TEST(ThrongApp, BadFlagValuesAreRefusedWithAReadableReason) {
    TempDir dir;
    const struct {
        const char* Args;
        const char* Says;
    } cases[] = {
        {"--start-units 2000000000", "not in range 0 to 1000"},
        {"--start-units -3", "not in range 0 to 1000"},
        {"--frames -1", "not in range 0 to 100000000"},
        {"--width 0", "not in range 1 to 16384"},
        {"--height 100000", "not in range 1 to 16384"},
        {"--score-host :::::", "\":::::\" is not a host name"},
        {"--score-host 'http://a b'", "is not a host name"},
        {"--score-host ''", "is empty"},
        {"--relay-host ''", "is empty"},
        {"--relay-host 'relay example.com'", "\"relay example.com\" is not a host name"},
        {"--relay-host 127.0.0.1:9050", "is not a host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args);
        const ProcessRun run = RunThrong(std::string("--headless --frames 2 ") + c.Args, dir);
        EXPECT_NE(run.Code, 0);
        EXPECT_NE(run.Code, 134);  // no abort
        EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("Ran "), std::string::npos) << "the game must not start";
    }
    for (const char* good :
         {"--start-units 1000", "--score-host [::1]:9000",
          "--score-host https://scores.example.com", "--relay-host relay.example.com"}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(RunThrong(std::string("--headless --frames 2 ") + good, dir).Code, 0);
    }
}

}  // namespace
