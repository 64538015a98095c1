/*
 * Sends each log line first to every living LogCapture and then, unless the console is switched
 * off, to a logger on standard error. Captures add and remove themselves from a shared list, and
 * the lock on that list is taken before a capture's own.
 */
#include "engine/core/Log.h"

#include <algorithm>
#include <atomic>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace engine {

namespace {

std::mutex g_captureMutex;
std::vector<LogCapture*> g_captures;
std::atomic<bool> g_console{true};

spdlog::logger& Logger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        auto l = std::make_shared<spdlog::logger>("throng", sink);
        l->set_pattern("[%H:%M:%S.%e] [%l] %v");
        l->set_level(spdlog::level::info);
        return l;
    }();
    return *logger;
}

}  // namespace

void Log::Write(LogLevel level, const std::string& text) {
    {
        // Held while the captures are called, so a capture's destructor on another thread waits
        // until this line is delivered. Add must not write a log line itself, as this mutex is not
        // recursive.
        std::lock_guard lock(g_captureMutex);
        for (LogCapture* c : g_captures) {
            c->Add(level, text);
        }
    }
    if (!g_console.load()) {
        return;
    }
    if (level == LogLevel::Error) {
        // The text is passed as an argument, so braces inside it are printed and not read as a
        // format.
        Logger().error("{}", text);
    } else {
        Logger().info("{}", text);
    }
}

void Log::SetConsoleEnabled(bool enabled) {
    g_console = enabled;
}

LogCapture::LogCapture() {
    std::lock_guard lock(g_captureMutex);
    g_captures.push_back(this);
}

LogCapture::~LogCapture() {
    std::lock_guard lock(g_captureMutex);
    std::erase(g_captures, this);
}

void LogCapture::Add(LogLevel level, const std::string& text) {
    std::lock_guard lock(_mutex);
    _lines.push_back({level, text});
}

std::vector<LogLine> LogCapture::Lines() const {
    // Returns a copy, which stays valid while other threads go on logging.
    std::lock_guard lock(_mutex);
    return _lines;
}

bool LogCapture::Contains(const std::string& text) const {
    // Takes no lock here, because Count locks the same non-recursive mutex.
    return Count(text) > 0;
}

bool LogCapture::ContainsSubstring(const std::string& part) const {
    std::lock_guard lock(_mutex);
    return std::any_of(_lines.begin(), _lines.end(),
                       [&](const LogLine& l) { return l.Text.find(part) != std::string::npos; });
}

std::size_t LogCapture::Count(const std::string& text) const {
    std::lock_guard lock(_mutex);
    return static_cast<std::size_t>(std::count_if(
        _lines.begin(), _lines.end(), [&](const LogLine& l) { return l.Text == text; }));
}

void LogCapture::Clear() {
    std::lock_guard lock(_mutex);
    _lines.clear();
}

}  // namespace engine
