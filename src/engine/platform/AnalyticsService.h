#pragma once

// The analytics service under the game's Analytics calls: named events with a few
// named values. The desktop build keeps them in a local file (nothing is sent over
// the network); a build without analytics registers no service and events go
// nowhere.
//
//   engine::AnalyticsEvent e{"ad_start", false, {{"rewarded", true}}, {}};
//   engine::AnalyticsSdk::Send(e);

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

// Screens a visit can be reported for.
enum class ScreenName { None, MainMenu, Settings, Pause, Leaderboard, Lobby };

// "MainMenu" for ScreenName::MainMenu, and so on.
const char* ToString(ScreenName screen);

using AnalyticsValue = std::variant<bool, std::int64_t, double, std::string>;
using AnalyticsParameters = std::vector<std::pair<std::string, AnalyticsValue>>;

struct AnalyticsEvent {
    std::string Name;
    // A game-defined event rather than one of the service's standard ones.
    bool Custom = false;
    AnalyticsParameters Parameters;
    // Free-form values attached to a standard event ("score" of a game over).
    AnalyticsParameters CustomData;
};

// Registered with Engine::SetService<IAnalyticsService>.
class IAnalyticsService {
public:
    virtual ~IAnalyticsService() = default;
    // False when the event was refused or could not be kept.
    virtual bool Send(const AnalyticsEvent& event) = 0;
};

// Appends every event as one JSON object per line to a file:
//   {"time":"2026-12-24T08:30:00.125Z","event":"game_over","params":{"name":"game"},
//    "data":{"score":151.0}}
// ("custom":true marks a game-defined event; "data" only when there is custom data).
// The folder is made when missing. A line that would take the file past `maxBytes`
// first moves it to PATH.1 (replacing the older one), so the two files together stay
// under twice that. Main thread only.
class FileAnalyticsService : public IAnalyticsService {
public:
    static constexpr std::uintmax_t DefaultMaxBytes = 1u << 20;

    explicit FileAnalyticsService(std::string path, std::uintmax_t maxBytes = DefaultMaxBytes);

    // analytics.jsonl in the game's data folder (next to the preferences).
    static std::string DefaultPath();
    // The JSON line of one event at `unixMillis` (without the line break).
    static std::string FormatLine(const AnalyticsEvent& event, std::int64_t unixMillis);

    bool Send(const AnalyticsEvent& event) override;
    const std::string& Path() const { return _path; }

private:
    std::string _path;
    std::uintmax_t _maxBytes;
    bool _reportedFailure = false;
    bool _reportedRotation = false;
};

// Front end for game code: sends through the current engine's service; without an
// engine or a service the event is dropped (false).
class AnalyticsSdk {
public:
    static bool Send(const AnalyticsEvent& event);
};

}  // namespace engine
