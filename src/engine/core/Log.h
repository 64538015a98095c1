#pragma once

// Plain information and error lines through spdlog. Formats use fmt syntax, so the
// game's lines read like "Created room: {0}".

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/fmt/fmt.h>

namespace engine {

enum class LogLevel { Info, Error };

struct LogLine {
    LogLevel Level;
    std::string Text;
};

class Log {
public:
    template <class... Args>
    static void Info(fmt::format_string<Args...> format, Args&&... args) {
        Write(LogLevel::Info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    static void Error(fmt::format_string<Args...> format, Args&&... args) {
        Write(LogLevel::Error, fmt::format(format, std::forward<Args>(args)...));
    }
    static void Write(LogLevel level, const std::string& text);

    // Quiet: nothing reaches the console (the capture still sees every line).
    static void SetConsoleEnabled(bool enabled);
};

// Records every line written while it lives; tests assert on it.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    bool Contains(const std::string& text) const;  // some line equals text
    bool ContainsSubstring(const std::string& part) const;
    std::size_t Count(const std::string& text) const;
    void Clear();

    void Add(LogLevel level, const std::string& text);

private:
    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
};

}  // namespace engine
