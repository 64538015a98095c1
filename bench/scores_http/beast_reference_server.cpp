// beast-reference-server: a plain Boost.Beast HTTP/1.1 server, apart from the score
// server's code, that answers every request with one fixed 100-byte JSON body. It is
// the yardstick for the score server's HTTP layer: written the way Beast's own
// asynchronous server examples are (one io_context run by N threads, a strand per
// connection, async_read of the whole request into a flat_buffer, a response built and
// written, keep-alive), with nothing added.
//
//   beast-reference-server PORT THREADS

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const std::string kBody =
    R"({"PlayerPlace":0,"Scores":[{"Place":0,"UserName":"fixed, 100 bytes","BestScore":1,)"
    R"("IsPlayer":true}]})";

class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(tcp::socket socket) : _stream(std::move(socket)) {}

    void Read() {
        _request = {};
        _stream.expires_after(std::chrono::seconds(30));
        http::async_read(_stream, _buffer, _request,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             self->Answer();
                         });
    }

private:
    void Answer() {
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok,
                                                                       _request.version());
        res->set(http::field::content_type, "application/json");
        res->keep_alive(_request.keep_alive());
        res->body() = kBody;
        res->prepare_payload();
        http::async_write(_stream, *res,
                          [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                              if (ec || res->need_eof()) {
                                  self->Close();
                                  return;
                              }
                              self->Read();
                          });
    }

    void Close() {
        beast::error_code ec;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    beast::tcp_stream _stream;
    beast::flat_buffer _buffer;
    http::request<http::string_body> _request;
};

void Accept(asio::io_context& io, tcp::acceptor& acceptor) {
    acceptor.async_accept(asio::make_strand(io),
                          [&io, &acceptor](beast::error_code ec, tcp::socket socket) {
                              if (!ec) {
                                  socket.set_option(tcp::no_delay(true), ec);
                                  std::make_shared<Connection>(std::move(socket))->Read();
                              }
                              Accept(io, acceptor);
                          });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: beast-reference-server PORT THREADS\n";
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int threads = std::max(1, std::atoi(argv[2]));
    asio::io_context io(threads);
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
    Accept(io, acceptor);
    std::cout << "Listening on 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) {
        pool.emplace_back([&io] { io.run(); });
    }
    io.run();
    return 0;
}
