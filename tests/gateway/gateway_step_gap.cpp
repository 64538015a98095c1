// Measures the gap between lockstep steps as a desktop (ENet, straight to the relay)
// and a browser (WebSocket through the gateway) in one room receive them: the real
// relay and gateway on loopback, two rooms (each side creating once), STEPS steps
// each at the relay's 50 steps a second. Prints p50, p99 and the largest gap per side.
//
//   gateway_step_gap [STEPS]   (default 3000: a minute a room)

#include <cstdio>
#include <string>

#include "CoopDevices.h"
#include "RelayProcess.h"
#include "engine/core/Log.h"
#include "simulation/GameDataLoader.h"
#include "simulation/UnitPosition.h"

using namespace gwtest;

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::stoi(argv[1]) : 3000;
    sim::UnitPosition::ParallelInit();
    sim::UnitPosition::WaitReady();
    const sim::GameData data = sim::LoadGameData(sim::GameDataPath());
    engine::Log::SetConsoleEnabled(false);
    nettest::RelayProcess relay(RelayArgsBehindGateway({"--countdown", "0.5"}));
    GatewayProcess gateway({"--relay", "127.0.0.1:" + std::to_string(relay.Port())});
    for (const bool browserCreates : {true, false}) {
        engine::HeadlessEngine eng;
        auto* desktop =
            eng.GetScene().CreateObject("desktop")->AddComponent<Desktop>(data, relay.Port());
        auto* browser = eng.GetScene().CreateObject("browser")->AddComponent<Browser>(
            data, gateway.Port(), relay.Port());
        desktop->Wanted = steps;
        browser->Wanted = steps;
        JoinPacket create;
        create.Create = true;
        if (browserCreates) {
            if (!browser->Open(create)) {
                return 1;
            }
            nettest::PumpUntil(eng, [&] { return !browser->RoomCode.empty(); });
            desktop->Game->Join(browser->RoomCode);
        } else {
            std::string code;
            desktop->Game->OnRoom.Subscribe([&](std::string c) { code = c; });
            desktop->Game->Create();
            nettest::PumpUntil(eng, [&] { return !code.empty(); });
            JoinPacket join;
            join.RoomKey = RoomCoder::GetInt(code);
            if (!browser->Open(join)) {
                return 1;
            }
        }
        const bool done = nettest::PumpUntil(
            eng, [&] { return desktop->Steps == steps && browser->Steps == steps; },
            steps / 50.0 * 2.0 + 30.0);
        std::printf("%s creates, %d steps%s\n", browserCreates ? "browser" : "desktop", steps,
                    done ? "" : " (not all arrived)");
        std::printf("  desktop (direct):       p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                    GapPercentileMs(desktop->Arrivals, 50), GapPercentileMs(desktop->Arrivals, 99),
                    GapPercentileMs(desktop->Arrivals, 100));
        std::printf("  browser (via gateway):  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                    GapPercentileMs(browser->Arrivals, 50), GapPercentileMs(browser->Arrivals, 99),
                    GapPercentileMs(browser->Arrivals, 100));
        std::printf("  same state after every step: %s\n",
                    desktop->HashesBefore == browser->HashesBefore ? "yes" : "NO");
        desktop->Game->Leave();
        browser->Client.Close(kCloseNormal, "");
        browser->Client.PollUntil([&] { return browser->Client.Closed(); }, 2.0);
    }
    return 0;
}
