#pragma once

// Test helpers: a real throng-relay started on a free port, and a headless engine
// pumped in real time until a condition holds.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "process/ChildProcess.h"

namespace nettest {

class RelayProcess {
public:
    // Starts the relay with --port 0 plus `args` and waits until it listens.
    explicit RelayProcess(const std::vector<std::string>& args = {});

    int Port() const { return _port; }
    std::string LogText() const { return _child->Output(); }
    bool WaitForLog(const std::string& part, double seconds = 20.0) const {
        return _child->WaitForOutput(part, seconds);
    }

    void Signal(int signal) { _child->Signal(signal); }
    // The relay has not ended.
    bool Running() { return !_child->Exited(); }
    // Waits for the process to end; its exit status, or -1 on timeout.
    int Wait(double seconds = 20.0) { return _child->Wait(seconds); }

private:
    TempDir _dir;
    std::unique_ptr<childproc::ChildProcess> _child;
    int _port = 0;
};

// Steps the engine (with a short real pause between frames) until `done` holds or
// `seconds` of real time have passed; returns whether it holds.
bool PumpUntil(engine::HeadlessEngine& eng, const std::function<bool()>& done,
               double seconds = 20.0);
// Steps the engine for `seconds` of real time.
void PumpFor(engine::HeadlessEngine& eng, double seconds);

// A UDP socket bound to a free loopback port that never answers.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    int Port() const { return _port; }
    int Fd() const { return _fd; }

private:
    int _fd = -1;
    int _port = 0;
};

}  // namespace nettest
