/*
 * Turns analytics events into timestamped JSON lines and appends them to a size-limited local
 * file. Game code enters through AnalyticsSdk, which hands the event to the current engine's
 * service. In the file service, Send takes the clock time, has FormatLine build the text, moves a
 * full file aside and then appends. The file is opened anew for each event, so the only state kept
 * between calls is the path, the limit and two flags that silence repeated errors.
 */
#include "engine/platform/AnalyticsService.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/FilePreferenceStore.h"

namespace engine {

namespace {

nlohmann::json ToJson(const AnalyticsParameters& parameters) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& entry : parameters) {
        const std::string& name = entry.first;
        // The visit keeps the held type, so a bool becomes a JSON true or false and an int64 stays
        // an integer. A name that occurs twice keeps its last value.
        std::visit([&](const auto& v) { object[name] = v; }, entry.second);
    }
    return object;
}

// Whole seconds go through gmtime_r and the remainder becomes the fraction: 1500 gives
// 1970-01-01T00:00:01.500Z. Expects a time not before 1970.
std::string IsoTime(std::int64_t unixMillis) {
    const std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:03}Z", text, static_cast<int>(unixMillis % 1000));
}

}  // namespace

const char* ToString(ScreenName screen) {
    switch (screen) {
        case ScreenName::None:
            return "None";
        case ScreenName::MainMenu:
            return "MainMenu";
        case ScreenName::Settings:
            return "Settings";
        case ScreenName::Pause:
            return "Pause";
        case ScreenName::Leaderboard:
            return "Leaderboard";
        case ScreenName::Lobby:
            return "Lobby";
    }
    return "None";
}

FileAnalyticsService::FileAnalyticsService(std::string path, std::uintmax_t maxBytes)
    : _path(std::move(path)), _maxBytes(maxBytes) {}

std::string FileAnalyticsService::DefaultPath() {
    return (std::filesystem::path(DataFolder()) / "analytics.jsonl").string();
}

std::string FileAnalyticsService::FormatLine(const AnalyticsEvent& event, std::int64_t unixMillis) {
    // Keys in a fixed order, so that lines read the same from run to run.
    nlohmann::ordered_json line;
    line["time"] = IsoTime(unixMillis);
    line["event"] = event.Name;
    if (event.Custom) {
        line["custom"] = true;
    }
    line["params"] = ToJson(event.Parameters);
    if (!event.CustomData.empty()) {
        line["data"] = ToJson(event.CustomData);
    }
    return line.dump();
}

bool FileAnalyticsService::Send(const AnalyticsEvent& event) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const std::string line = FormatLine(event, millis) + "\n";

    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(_path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    const std::uintmax_t size = std::filesystem::file_size(_path, ec);
    // The size test includes the line about to be written: with a limit of 1000, a 950-byte file
    // and a 60-byte line rotate first. An empty file is never moved, so a line longer than the
    // limit is still written. A missing file sets ec and skips rotation.
    if (!ec && size > 0 && size + line.size() > _maxBytes) {
        std::filesystem::rename(_path, _path + ".1", ec);
        if (ec && !_reportedRotation) {
            _reportedRotation = true;  // the file then grows on; said once
            Log::Error("Cannot move {} aside: {}", _path, ec.message());
        }
    }
    std::ofstream out(_path, std::ios::binary | std::ios::app);
    out << line;
    // Flushing first brings buffered write errors into the stream state, so the one check below
    // covers a failed open, write or flush.
    out.flush();
    if (!out) {
        // Said once: a full disk should not fill the log as well.
        if (!_reportedFailure) {
            _reportedFailure = true;
            Log::Error("Cannot write analytics events to {}", _path);
        }
        return false;
    }
    return true;
}

bool AnalyticsSdk::Send(const AnalyticsEvent& event) {
    Engine* engine = Engine::Current();
    if (auto* service = engine ? engine->GetService<IAnalyticsService>() : nullptr) {
        return service->Send(event);
    }
    return false;
}

}  // namespace engine
