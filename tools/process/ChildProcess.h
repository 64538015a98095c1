#pragma once

// A program run as a child process with its stdout and stderr in one file: started,
// watched through that file, signalled and waited for. The tool's load runs and the
// integration tests start the servers with it. The child dies with the process that
// started it, even when that one crashes.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace childproc {

class ChildProcess {
public:
    // What the destructor does to a child that still runs.
    enum class StopBy {
        Terminate,  // SIGTERM, then SIGKILL if it has not ended within 10 s
        Kill,       // SIGKILL at once
    };

    // Starts argv[0] (a path) with `argv`; throws std::runtime_error when it cannot.
    ChildProcess(const std::vector<std::string>& argv, std::filesystem::path log,
                 StopBy stopBy = StopBy::Terminate);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return _pid; }
    const std::filesystem::path& LogPath() const { return _log; }
    // All the child has written so far.
    std::string Output() const;

    void Signal(int signal);
    // True once it has ended (it is reaped then).
    bool Exited();
    // Waits up to `seconds` for the end. The exit status as a shell gives it (the exit
    // code, or 128 + the signal that ended it); -1 if it still runs.
    int Wait(double seconds);
    // Waits however long it takes.
    int Wait();
    // SIGTERM, up to `graceSeconds` for the end, then SIGKILL; the exit status.
    int Stop(double graceSeconds = 10.0);

    // Polls the output until it holds `text`; false when the child ends first or
    // `seconds` pass.
    bool WaitForOutput(const std::string& text, double seconds = 60.0);
    // Polls the output until `pattern` matches; the match's first group (or the whole
    // match when it has none), nothing when the child ends first or `seconds` pass.
    std::optional<std::string> WaitForMatch(const std::regex& pattern, double seconds = 60.0);
    // The port of the servers' "Listening on HOST:PORT" line; 0 when it does not come.
    int WaitForListeningPort(double seconds = 60.0);

private:
    std::filesystem::path _log;
    StopBy _stopBy;
    pid_t _pid = -1;
    bool _exited = false;
    int _exitStatus = -1;
};

// The exit status a shell gives for a wait status (code, or 128 + signal).
int ShellExitStatus(int waitStatus);

}  // namespace childproc
