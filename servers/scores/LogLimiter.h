#pragma once

// Error lines that a client or a failing storage can repeat at will are held to a few a
// window per kind of line; what is held back is counted and reported with the next
// line of that kind, or by Flush once the window has passed with nothing more to say.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scores_server {

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // At most `burst` lines of one kind per `window`.
    explicit LogLimiter(int burst = 5, Clock::duration window = std::chrono::seconds(10));

    // True when a line of this kind may be written now; `suppressed` then gets how many
    // of its kind were held back since the last one written.
    bool Allow(const std::string& kind, std::uint64_t& suppressed,
               Clock::time_point now = Clock::now());

    // Calls `report(kind, count)` for every kind whose held-back lines have waited a
    // whole window without another line of that kind being written, and forgets them.
    void Flush(const std::function<void(const std::string& kind, std::uint64_t count)>& report,
               Clock::time_point now = Clock::now());

private:
    struct Kind {
        Clock::time_point WindowStart{};
        int Written = 0;
        std::uint64_t Suppressed = 0;
    };
    // Kinds are the server's own (a route and a status, a message's first words), but a
    // cap keeps the table small whatever happens.
    static constexpr std::size_t kMaxKinds = 1024;

    int _burst;
    Clock::duration _window;
    std::mutex _mutex;
    std::unordered_map<std::string, Kind> _kinds;
};

// Writes an error line through `limiter` under `kind`, with the count of the lines of
// that kind held back before it.
void LimitedError(LogLimiter& limiter, const std::string& kind, const std::string& line);

}  // namespace scores_server
