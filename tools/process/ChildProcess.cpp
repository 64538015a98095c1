/*
 * Runs a program through fork and exec with both output streams sent to a log file, then follows
 * it by polling its process state and that file. The constructor starts the child; whichever call
 * first sees its end reaps it and stores the status, and later calls answer from the stored value.
 * The output waits reread the whole log on each poll, so they need no pipe or reader thread. State
 * is kept in plain members without locking, so one object must not be used from several threads at
 * once.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace childproc {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto PollPeriod = std::chrono::milliseconds(5);

Clock::time_point After(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Exit code 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137. A status that is neither an
// exit nor a death by signal gives -1.
int ShellExitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : -1;
}

// Throws for an empty argv, a log that cannot be opened or a failed fork. A program that execv
// cannot run appears instead as a child with exit status 127. execv does not search PATH.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, std::filesystem::path log,
                           StopBy stopBy)
    : _log(std::move(log)), _stopBy(stopBy) {
    if (argv.empty()) {
        throw std::runtime_error("no program to start");
    }
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which outlive the fork; execv wants a null pointer
    // at the end.
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // Truncating keeps text of an earlier run from satisfying a wait. O_CLOEXEC closes this
    // descriptor at exec, while the dup2 copies on 1 and 2 stay open.
    const int out = ::open(_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        throw std::runtime_error("cannot write " + _log.string());
    }
    // Read before the fork so the child can notice a parent that is already gone. Linux ties the
    // death signal to the thread that forked, so that thread must outlive the child.
    const pid_t parent = ::getpid();
    _pid = ::fork();
    if (_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);  // the parent died before the line above
        }
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out);
    if (_pid < 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    // Exited() also reaps a child that has ended unnoticed, so no zombie is left.
    if (_pid <= 0 || Exited()) {
        return;
    }
    if (_stopBy == StopBy::Kill) {
        Signal(SIGKILL);
        Wait();
    } else {
        Stop();
    }
}

std::string ChildProcess::Output() const {
    std::ifstream in(_log, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ChildProcess::Signal(int signal) {
    // After reaping, the system may give the pid to another process, and kill with -1 would reach
    // far more than one process.
    if (_pid > 0 && !_exited) {
        ::kill(_pid, signal);
    }
}

bool ChildProcess::Exited() {
    if (!_exited && _pid > 0) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs, so this never blocks.
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _exitStatus = ShellExitStatus(status);
            _exited = true;
        }
    }
    return _exited;
}

int ChildProcess::Wait(double seconds) {
    const auto deadline = After(seconds);
    // The state is checked before the deadline, so a wait of 0 seconds still polls once.
    while (!Exited()) {
        if (Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(PollPeriod);
    }
    return _exitStatus;
}

int ChildProcess::Wait() {
    if (!_exited && _pid > 0) {
        int status = 0;
        // A signal handler in this process can interrupt waitpid; the wait then starts again.
        while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
        _exitStatus = ShellExitStatus(status);
        _exited = true;
    }
    return _exitStatus;
}

int ChildProcess::Stop(double graceSeconds) {
    Signal(SIGTERM);
    // The flag decides along with -1, because -1 can also be a stored status.
    if (Wait(graceSeconds) == -1 && !_exited) {
        Signal(SIGKILL);
    }
    return Wait();
}

bool ChildProcess::WaitForOutput(const std::string& text, double seconds) {
    const auto deadline = After(seconds);
    while (Clock::now() < deadline) {
        const bool ended = Exited();  // before reading: what it wrote before the end counts
        if (Output().find(text) != std::string::npos) {
            return true;
        }
        if (ended) {
            return false;
        }
        std::this_thread::sleep_for(PollPeriod);
    }
    return false;
}

// Polls in the same order as WaitForOutput: the end is checked before the log is read, so final
// output is still searched.
std::optional<std::string> ChildProcess::WaitForMatch(const std::regex& pattern, double seconds) {
    const auto deadline = After(seconds);
    while (Clock::now() < deadline) {
        const bool ended = Exited();
        const std::string text = Output();
        std::smatch m;
        if (std::regex_search(text, m, pattern)) {
            return m.size() > 1 ? m[1].str() : m[0].str();
        }
        if (ended) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(PollPeriod);
    }
    return std::nullopt;
}

// "Listening on localhost:8080" yields the group "8080" and returns 8080. The pattern is compiled
// once and reused.
int ChildProcess::WaitForListeningPort(double seconds) {
    static const std::regex listening(R"(Listening on [^\s:]+:([0-9]+))");
    const auto port = WaitForMatch(listening, seconds);
    return port ? std::stoi(*port) : 0;
}

}  // namespace childproc
