/*
 * Start binds the port on the calling thread, launches the listening thread and returns once the
 * server is running, so Port and Url give usable values from then on. Stop ends the listening and
 * joins the thread, and the destructor calls it too.
 */
#pragma once

// A cpp-httplib server on a free loopback port, listening on its own thread for the
// life of the object. Register handlers on Server before calling Start.

#include <chrono>
#include <stdexcept>
#include <thread>

#include <httplib.h>

class LocalHttpServer {
public:
    LocalHttpServer() : _server(std::make_unique<httplib::Server>()) {}
    // Takes over a server built by the caller, which is how an https server gets in here.
    explicit LocalHttpServer(std::unique_ptr<httplib::Server> server)
        : _server(std::move(server)) {}
    ~LocalHttpServer() { Stop(); }

    httplib::Server& Server() { return *_server; }

    void Start() {
        _port = _server->bind_to_any_port("127.0.0.1");
        // The bind call reports failure by a port that is not positive.
        if (_port <= 0) {
            throw std::runtime_error("could not bind a loopback port");
        }
        _thread = std::thread([this] { _server->listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!_server->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("local server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Stop() {
        // Not joinable before Start or after an earlier Stop, so a repeated call, such as the
        // destructor's, does nothing.
        if (_thread.joinable()) {
            _server->stop();
            _thread.join();
        }
    }

    int Port() const { return _port; }
    std::string Url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;
};
