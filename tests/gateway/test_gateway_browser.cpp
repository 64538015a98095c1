// The game's browser endpoint itself (net/WebSocketTransport.cpp, built with emscripten
// into a small probe page) in headless Chromium plays one room with the desktop's co-op
// client through the real gateway and relay: both receive the same frame packets, and
// the desktop's leaving reaches the page as the relay's PlayerLeftOrDead.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>

#include "GatewayTestSupport.h"
#include "RelayProcess.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"

using namespace net;
using gwtest::GatewayProcess;
using nettest::PumpUntil;
using nettest::RelayProcess;

namespace {

constexpr int kSteps = 300;

// FNV-1a over every frame packet's bytes, as the probe page computes it.
class FrameHash {
public:
    void Add(const FramePacket& f) {
        PayloadWriter w;
        f.Serilize(w);
        for (const std::uint8_t b : w.Data()) {
            _hash = (_hash ^ b) * 1099511628211ull;
        }
    }
    std::uint64_t Value() const { return _hash; }

private:
    std::uint64_t _hash = 1469598103934665603ull;
};

}  // namespace

TEST(GatewayBrowser, ChromiumAndADesktopGetTheSameSteps) {
#if !defined(THRONG_BROWSER_PROBE) || !defined(THRONG_CHROMIUM)
    GTEST_SKIP() << "emscripten or chromium is not installed";
#else
    RelayProcess relay(gwtest::RelayArgsBehindGateway({"--countdown", "0.5"}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port())});
    TempDir profile;
    const std::string url = "file://" + std::string(THRONG_BROWSER_PROBE) +
                            "?gateway=ws://127.0.0.1:" + std::to_string(gateway.Port()) +
                            "&relay=127.0.0.1:" + std::to_string(relay.Port()) +
                            "&room=create&steps=" + std::to_string(kSteps);
    childproc::ChildProcess chromium(
        {THRONG_CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu",
         "--user-data-dir=" + profile.File("profile"), "--enable-logging=stderr", "--v=0", url},
        profile.Path() / "chromium.log", childproc::ChildProcess::StopBy::Kill);
    const auto room = chromium.WaitForMatch(std::regex("\"Room: (-?[0-9]+)\""), 30.0);
    ASSERT_TRUE(room) << chromium.Output() << gateway.LogText();

    engine::HeadlessEngine eng;
    auto* desktop = eng.GetScene().CreateObject("desktop")->AddComponent<NetworkGame>();
    desktop->ServerIp = "127.0.0.1";
    desktop->ServerPort = relay.Port();
    FrameHash hash;
    int steps = 0;
    desktop->OnFrame.Subscribe([&](FramePacket f) {
        if (steps < kSteps) {
            hash.Add(f);
            ++steps;
        }
    });
    desktop->Join(RoomCoder::GetString(std::stoi(*room)));
    ASSERT_TRUE(PumpUntil(
        eng,
        [&] {
            if (desktop->NetworkState == NetworkState::Waiting ||
                desktop->NetworkState == NetworkState::Playing) {
                desktop->SendInput({0.3f, -0.2f}, 12.0f);
            }
            return steps == kSteps;
        },
        60.0));
    EXPECT_EQ(desktop->PlayerNum, 1);
    const auto browserHash =
        chromium.WaitForMatch(std::regex("\"Steps [0-9]+: frames ([0-9]+)\""), 30.0);
    ASSERT_TRUE(browserHash) << chromium.Output();
    EXPECT_TRUE(chromium.WaitForOutput("\"Ready: 0\"", 1.0));
    EXPECT_EQ(std::stoull(*browserHash), hash.Value());
    if (const auto gap = chromium.WaitForMatch(std::regex("\"Step gap p99: ([0-9.]+) ms\""), 2.0)) {
        std::cout << "step gap p99 in Chromium through the gateway: " << *gap << " ms over "
                  << kSteps << " steps\n";
    }

    // The desktop leaves; the relay ends the page's game with PlayerLeftOrDead (0),
    // which reaches it through the gateway's close code.
    desktop->Leave();
    EXPECT_TRUE(chromium.WaitForOutput("\"Disconnected: 0\"", 15.0)) << chromium.Output();
#endif
}
