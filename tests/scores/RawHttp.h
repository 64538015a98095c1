/*
 * Opens a TCP connection on which the test decides the bytes sent, and splits what comes back into
 * HTTP responses. Send writes the bytes as given, so a request can be cut short, sent in pieces or
 * malformed. Both reading methods append to one buffer, and Parse walks that buffer from its
 * start, so responses add up over the life of the connection. The reads give up after a time
 * limit, which keeps a silent server from hanging a test.
 */
#pragma once

// Plain TCP connections for the tests that play a misbehaving client: bytes as they
// are written, from a chosen loopback source address, with answers read back and cut
// into HTTP responses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace rawhttp {

using Clock = std::chrono::steady_clock;

struct Response {
    int Status = 0;
    std::string Head;
    std::string Body;
};

class Connection {
public:
    // `source`: the local address to connect from (any 127.x.y.z works on Linux).
    explicit Connection(int port, const std::string& source = "127.0.0.1") {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) {
            throw std::runtime_error("socket failed");
        }
        const int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The port stays 0, so the system picks a free one; the bind is there to fix the source
        // address alone.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("cannot bind " + source);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~Connection() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False once the peer has closed or reset the connection.
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed peer into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads what arrives within `wait`; true when the peer closed (EOF or reset) in that
    // time.
    bool ReadUntilClosed(std::chrono::milliseconds wait) {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{_fd, POLLIN, 0};
            // At least 1 ms, since a remainder under that rounds down to 0 and poll would return
            // at once, spinning until the deadline.
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) {
                continue;
            }
            char buf[16384];
            const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return true;
            }
            _received.append(buf, static_cast<std::size_t>(n));
        }
        return false;
    }

    // Reads until `count` whole responses are in (or the peer closes, or `wait` passes)
    // and answers the whole ones.
    std::vector<Response> ReadResponses(std::size_t count,
                                        std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + wait;
        // Earlier reads may already have brought enough. count is a total for the connection:
        // after one response has been read, waiting for the next needs 2.
        std::vector<Response> out = Parse();
        while (out.size() < count && Clock::now() < deadline) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buf[16384];
            const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            _received.append(buf, static_cast<std::size_t>(n));
            out = Parse();
        }
        return Parse();
    }

    const std::string& Received() const { return _received; }

private:
    std::vector<Response> Parse() const {
        std::vector<Response> out;
        std::size_t at = 0;
        for (;;) {
            const std::size_t end = _received.find("\r\n\r\n", at);
            if (end == std::string::npos) {
                break;
            }
            Response r;
            r.Head = _received.substr(at, end - at);
            // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
            // A head too short for it gives 0.
            r.Status = r.Head.size() > 12 ? std::atoi(r.Head.c_str() + 9) : 0;
            std::size_t length = 0;
            const std::size_t cl = r.Head.find("Content-Length: ");
            if (cl != std::string::npos) {
                length = static_cast<std::size_t>(std::atoll(r.Head.c_str() + cl + 16));
            }
            // The body is not all in yet. With a head ending at 100 and a length of 20, 124 bytes
            // are needed; the next parse tries again.
            if (end + 4 + length > _received.size()) {
                break;
            }
            r.Body = _received.substr(end + 4, length);
            at = end + 4 + length;
            out.push_back(std::move(r));
        }
        return out;
    }

    int _fd = -1;
    std::string _received;
};

// Content-Length counts the body as passed. Each extra header must end with its own CRLF, as the
// blank line follows directly.
inline std::string Post(const std::string& body, const std::string& extraHeaders = "") {
    return "POST /score HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace rawhttp
