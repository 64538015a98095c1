#pragma once

// The HTTP client on cpp-httplib (with OpenSSL for https): transfers run one each on a
// small set of worker threads of its own, so a slow server never holds up the engine's
// job pool.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/http/WebRequest.h"

namespace httplib {
class Client;
}

namespace engine {

class HttplibClient : public IHttpClient {
public:
    // At most `maxWorkers` transfers run at once; more wait in order. A connection not
    // made within connectTimeoutSeconds is a transport failure.
    explicit HttplibClient(unsigned maxWorkers = 4, int connectTimeoutSeconds = 15);
    // Transfers still waiting complete as aborted; running ones are broken off where
    // the library allows it (a connect in progress runs to its own time limit).
    ~HttplibClient() override;
    HttplibClient(const HttplibClient&) = delete;
    HttplibClient& operator=(const HttplibClient&) = delete;

    void Start(HttpRequestData request, Completion done) override;

private:
    struct Job {
        HttpRequestData Request;
        Completion Done;
    };

    // Told when a transfer's library client starts and stops running, so that the
    // destructor can break it off.
    using RunningHook = std::function<void(httplib::Client*, bool running)>;

    void WorkerLoop();
    static HttpResponseData Perform(const HttpRequestData& request, int connectTimeoutSeconds,
                                    const RunningHook& running);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _queue;
    std::vector<std::thread> _workers;
    std::vector<httplib::Client*> _running;
    unsigned _maxWorkers;
    int _connectTimeoutSeconds;
    unsigned _idle = 0;
    bool _stopping = false;
};

}  // namespace engine
