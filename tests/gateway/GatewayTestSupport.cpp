#include "GatewayTestSupport.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/PrometheusText.h"

namespace gwtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::vector<std::string> RelayArgsBehindGateway(std::vector<std::string> args) {
    static const bool knowsGateway = [] {
        const std::string cmd = std::string(THRONG_RELAY_PATH) + " --help 2>&1";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p) != nullptr) {
                out += buf;
            }
            ::pclose(p);
        }
        return out.find("--gateway") != std::string::npos;
    }();
    if (knowsGateway) {
        args.push_back("--gateway");
        args.push_back("127.0.0.1");
    }
    return args;
}

GatewayProcess::GatewayProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {THRONG_GATEWAY_PATH, "--port",         "0", "--bind",
                                     "127.0.0.1",         "--metrics-port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    _child = std::make_unique<childproc::ChildProcess>(argv, _dir.Path() / "gateway.log");
    _port = _child->WaitForListeningPort(20.0);
    const auto metrics = _child->WaitForMatch(std::regex("metrics port ([0-9]+)"), 5.0);
    if (_port == 0 || !metrics) {
        throw std::runtime_error("throng-gateway did not start listening: " + _child->Output());
    }
    _metricsPort = std::stoi(*metrics);
}

struct WsClient::Impl {
    asio::io_context Io;
    websocket::stream<tcp::socket> Ws{Io};
    beast::flat_buffer Buffer;
    std::deque<std::pair<std::vector<std::uint8_t>, bool>> Outbox;
    bool Writing = false;
    bool Reading = false;
    bool Open = false;
    std::optional<websocket::close_reason> CloseRequest;
};

WsClient::WsClient() : _impl(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;

bool WsClient::Connect(int port, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    Impl& m = *_impl;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    m.Ws.next_layer().open(tcp::v4());
    if (ReceiveBuffer > 0) {
        m.Ws.next_layer().set_option(asio::socket_base::receive_buffer_size(ReceiveBuffer));
    }
    m.Ws.next_layer().connect(endpoint);
    m.Ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) {
            req.insert(name, value);
        }
    }));
    websocket::response_type res;
    beast::error_code ec;
    m.Ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    if (ec) {
        // An HTTP answer that is no upgrade has a status; a connection closed at once has none.
        _refusalStatus =
            ec == websocket::error::upgrade_declined ? static_cast<int>(res.result_int()) : 0;
        _closed = true;
        return false;
    }
    m.Ws.binary(true);
    m.Open = true;
    return true;
}

void WsClient::Send(std::uint8_t channel, const std::vector<std::uint8_t>& packet) {
    std::vector<std::uint8_t> frame;
    frame.push_back(channel);
    frame.insert(frame.end(), packet.begin(), packet.end());
    SendRaw(frame, true);
}

void WsClient::SendRaw(const std::vector<std::uint8_t>& bytes, bool binary) {
    _impl->Outbox.emplace_back(bytes, binary);
    Poll();
}

void WsClient::Close(std::uint16_t code, const std::string& reason) {
    _impl->CloseRequest = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    Poll();
}

void WsClient::Poll() {
    Impl& m = *_impl;
    if (!m.Open) {
        return;
    }
    if (!m.Writing && !m.Outbox.empty()) {
        m.Writing = true;
        m.Ws.binary(m.Outbox.front().second);
        m.Ws.async_write(asio::buffer(m.Outbox.front().first),
                         [this](beast::error_code ec, std::size_t) {
                             _impl->Writing = false;
                             _impl->Outbox.pop_front();
                             if (ec) {
                                 _closed = true;
                             }
                         });
    } else if (!m.Writing && m.CloseRequest) {
        m.Writing = true;
        m.Ws.async_close(*m.CloseRequest, [this](beast::error_code) { _closed = true; });
        m.CloseRequest.reset();
    }
    if (!m.Reading && !_closed) {
        m.Reading = true;
        m.Ws.async_read(m.Buffer, [this](beast::error_code ec, std::size_t) {
            Impl& i = *_impl;
            i.Reading = false;
            if (ec) {
                _closed = true;
                if (ec == websocket::error::closed) {
                    const auto& r = i.Ws.reason();
                    _closeFrame.emplace(static_cast<std::uint16_t>(r.code),
                                        std::string(r.reason.data(), r.reason.size()));
                }
                return;
            }
            const auto data = i.Buffer.cdata();
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            if (data.size() >= 1) {
                _received.push_back(
                    WsMessage{bytes[0], std::vector<std::uint8_t>(bytes + 1, bytes + data.size())});
            }
            i.Buffer.consume(i.Buffer.size());
        });
    }
    m.Io.poll();
    m.Io.restart();
}

void WsClient::SleepBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double Sample(int metricsPort, const std::string& series) {
    const promtest::Page page = promtest::Scrape(metricsPort);
    return promtest::Value(page.Text, series).value_or(0.0);
}

double SampleUntil(int metricsPort, const std::string& series, double expected, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    double value = Sample(metricsPort, series);
    while (value != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = Sample(metricsPort, series);
    }
    return value;
}

}  // namespace gwtest
