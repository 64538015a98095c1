#pragma once

// Test helpers: a real throng-gateway started on a free port, and a browser stand-in:
// a Beast WebSocket client that speaks the gateway's framing (one channel byte, then
// the packet), polled from the test's thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "process/ChildProcess.h"

namespace gwtest {

// Relay arguments for a relay behind the gateway: --gateway 127.0.0.1 when the relay
// knows that option (it then exempts the gateway from its per-address limits).
std::vector<std::string> RelayArgsBehindGateway(std::vector<std::string> args);

class GatewayProcess {
public:
    // Starts the gateway with --port 0 --bind 127.0.0.1 --metrics-port 0 plus `args`
    // and waits until it listens.
    explicit GatewayProcess(const std::vector<std::string>& args);
    int Port() const { return _port; }
    int MetricsPort() const { return _metricsPort; }
    std::string LogText() const { return _child->Output(); }
    int Stop() { return _child->Stop(); }

private:
    TempDir _dir;
    std::unique_ptr<childproc::ChildProcess> _child;
    int _port = 0;
    int _metricsPort = 0;
};

struct WsMessage {
    std::uint8_t Channel = 0;
    std::vector<std::uint8_t> Packet;
};

class WsClient {
public:
    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // The TCP connection and the WebSocket upgrade to `target` on 127.0.0.1:port, with
    // extra request headers. False when the gateway turned it away; RefusalStatus then
    // holds the HTTP status of its answer (0: no answer, the connection was closed).
    bool Connect(int port, const std::string& target = "/",
                 const std::vector<std::pair<std::string, std::string>>& headers = {});
    int RefusalStatus() const { return _refusalStatus; }
    // The socket's receive buffer in bytes, set before Connect (0: the system's).
    int ReceiveBuffer = 0;

    // Queues one message: the channel byte, then `packet`.
    void Send(std::uint8_t channel, const std::vector<std::uint8_t>& packet);
    // Queues raw bytes as one message (binary or text), unframed.
    void SendRaw(const std::vector<std::uint8_t>& bytes, bool binary = true);
    // Starts a close with `code` and `reason`.
    void Close(std::uint16_t code, const std::string& reason);

    // Runs what is ready: writes, reads (and answers pings). Never waits.
    void Poll();
    // Polls until `done` holds or `seconds` pass.
    template <class F>
    bool PollUntil(F done, double seconds = 10.0);

    std::deque<WsMessage>& Received() { return _received; }
    bool Closed() const { return _closed; }
    // The gateway's close frame: code and reason (none before it came).
    std::optional<std::pair<std::uint16_t, std::string>> CloseFrame() const { return _closeFrame; }

private:
    struct Impl;
    void SleepBriefly();
    std::unique_ptr<Impl> _impl;
    std::deque<WsMessage> _received;
    bool _closed = false;
    int _refusalStatus = 0;
    std::optional<std::pair<std::uint16_t, std::string>> _closeFrame;
};

template <class F>
bool WsClient::PollUntil(F done, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 1000.0); ++i) {
        Poll();
        if (done()) {
            return true;
        }
        SleepBriefly();
    }
    Poll();
    return done();
}

// A Prometheus sample of the gateway's metrics page (0 when absent).
double Sample(int metricsPort, const std::string& series);
// The series' value once it equals `expected`, or its last value after `seconds`: a
// close that the socket library answers by itself reaches the client a moment before
// the gateway has counted it.
double SampleUntil(int metricsPort, const std::string& series, double expected,
                   double seconds = 3.0);

}  // namespace gwtest
