/*
 * Runs blocking transfers on worker threads that are created on demand. Start queues a job and
 * either adds a worker or wakes one; WorkerLoop takes jobs from the front, runs Perform and hands
 * the response to the job's callback. One mutex guards the queue, the idle count, the stop flag
 * and the list of running clients. Callbacks are called without that mutex, so they may call Start
 * themselves.
 */
#include "engine/http/HttplibClient.h"

#include <algorithm>

#include <httplib.h>

#include "engine/http/HttpUrl.h"

namespace engine {

namespace {

std::string TransportErrorText(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection:
            return "Cannot connect to destination host";
        case httplib::Error::ConnectionTimeout:
            return "Connection timed out";
        case httplib::Error::Read:
            return "Receiving data failed";
        case httplib::Error::Write:
            return "Sending data failed";
        case httplib::Error::Canceled:
            return "Request aborted";
        case httplib::Error::SSLConnection:
            return "SSL connection failed";
        case httplib::Error::SSLLoadingCerts:
            return "Loading the trusted certificates failed";
        case httplib::Error::SSLServerVerification:
            return "The server's certificate was not accepted";
        case httplib::Error::Compression:
            return "Decompressing the answer failed";
        default:
            return "Request failed (" + httplib::to_string(error) + ")";
    }
}

// Status keeps its default of 0, which tells a transport failure from an answer by the server.
HttpResponseData Failed(std::string text) {
    HttpResponseData r;
    r.TransportFailed = true;
    r.Error = std::move(text);
    return r;
}

}  // namespace

// At least one worker is allowed, since with a limit of 0 Start would never create a thread and
// queued jobs would never complete.
HttplibClient::HttplibClient(unsigned maxWorkers, int connectTimeoutSeconds)
    : _maxWorkers(std::max(1u, maxWorkers)),
      _connectTimeoutSeconds(std::max(1, connectTimeoutSeconds)) {}

HttplibClient::~HttplibClient() {
    std::deque<Job> abandoned;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        // Taken out under the lock but completed after it is released: a callback that calls Start
        // would otherwise lock the same mutex twice.
        abandoned.swap(_queue);
        // The pointers are valid here because Perform takes its client off this list, under the
        // same mutex, before the client is destroyed.
        for (httplib::Client* c : _running) {
            c->stop();
        }
    }
    _wake.notify_all();
    for (auto& job : abandoned) {
        job.Done(Failed("Request aborted"));
    }
    // A worker in the middle of a transfer still delivers its response before it sees the stop
    // flag, so this waits for that callback too.
    for (auto& t : _workers) {
        t.join();
    }
}

void HttplibClient::Start(HttpRequestData request, Completion done) {
    {
        std::unique_lock lock(_mutex);
        if (_stopping) {
            lock.unlock();
            done(Failed("Request aborted"));
            return;
        }
        _queue.push_back({std::move(request), std::move(done)});
        // Idle workers count until they wake, so compare with everything queued: a
        // second request right after a first must not wait behind it.
        if (_queue.size() > _idle && _workers.size() < _maxWorkers) {
            _workers.emplace_back([this] { WorkerLoop(); });
            // No wake-up is needed, as the new thread tests the queue before it waits. When all
            // workers are busy, the notify below may reach nobody; a worker finds the job when it
            // loops.
            return;
        }
    }
    _wake.notify_one();
}

void HttplibClient::WorkerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            ++_idle;
            _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
            --_idle;
            if (_stopping) {
                return;
            }
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        HttpResponseData response =
            Perform(job.Request, _connectTimeoutSeconds, [this](httplib::Client* c, bool running) {
                std::lock_guard lock(_mutex);
                if (running) {
                    _running.push_back(c);
                    if (_stopping) {
                        c->stop();
                    }
                } else {
                    std::erase(_running, c);
                }
            });
        // Runs on the worker thread, which takes no further job until the callback returns.
        job.Done(std::move(response));
    }
}

HttpResponseData HttplibClient::Perform(const HttpRequestData& request, int connectTimeoutSeconds,
                                        const RunningHook& running) {
    const auto url = ParseHttpUrl(request.Url);
    if (!url) {
        return Failed("Unsupported or malformed address");
    }
    const bool ipv6 = url->Host.find(':') != std::string::npos;
    const std::string base = url->Scheme + "://" + (ipv6 ? "[" + url->Host + "]" : url->Host) +
                             ":" + std::to_string(url->Port);
    httplib::Client client(base);
    if (!client.is_valid()) {
        return Failed("Unsupported or malformed address");
    }
    client.enable_server_certificate_verification(true);
    // Each client serves a single request, so there is nothing to keep the connection open for.
    client.set_keep_alive(false);
    client.set_tcp_nodelay(true);
    // A host that drops connection attempts would otherwise hold a worker (and the
    // game's exit, which waits for its workers) for the library's five minutes.
    client.set_connection_timeout(connectTimeoutSeconds, 0);

    httplib::Request req;
    req.method = request.Method;
    req.path = url->Path;
    for (const auto& [name, value] : request.Headers) {
        req.headers.emplace(name, value);
    }
    req.body = request.Body;

    if (running) {
        running(&client, true);
    }
    httplib::Result result = client.send(req);
    if (running) {
        running(&client, false);  // before the client goes away
    }
    // Empty only when the transfer itself failed; a 404 is a result and goes on below.
    if (!result) {
        return Failed(TransportErrorText(result.error()));
    }
    HttpResponseData out;
    out.Status = result->status;
    out.Body = std::move(result->body);
    // Gives, for example, "HTTP/1.1 404 Not Found". The prefix is fixed text, not the protocol of
    // the reply, and the body is kept beside the error.
    if (out.Status >= 400) {
        out.Error = "HTTP/1.1 " + std::to_string(out.Status);
        if (!result->reason.empty()) {
            out.Error += " " + result->reason;
        }
    }
    return out;
}

}  // namespace engine
