#include "ReplayVerifier.h"

#include <pthread.h>
#include <signal.h>

#include <span>

namespace scores_server {

ReplayVerifier::ReplayVerifier(const sim::GameData& data, VerifierOptions options)
    : _data(data), _options(options) {
    // The workers take no signals: the process's stop on SIGTERM stays with its waiter.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (int i = 0; i < _options.Workers; ++i) {
        _workers.emplace_back([this] { Work(); });
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ReplayVerifier::~ReplayVerifier() {
    std::deque<Job> left;
    {
        std::lock_guard lock(_mutex);
        _stop = true;
        left.swap(_queue);
    }
    _wake.notify_all();
    for (std::thread& t : _workers) {
        t.join();
    }
    scores_check::CheckResult stopped;
    stopped.Outcome = scores_check::Verdict::TooLong;
    stopped.Detail = "the server stopped before the replay was run";
    for (Job& job : left) {
        job.Finished(stopped);
    }
}

bool ReplayVerifier::Submit(std::string replay, Done done) {
    {
        std::lock_guard lock(_mutex);
        if (_stop || _queue.size() >= static_cast<std::size_t>(_options.QueueLimit)) {
            return false;
        }
        _queue.push_back(Job{std::move(replay), std::move(done)});
    }
    _wake.notify_one();
    return true;
}

std::size_t ReplayVerifier::QueueDepth() const {
    std::lock_guard lock(_mutex);
    return _queue.size();
}

void ReplayVerifier::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stop || !_queue.empty(); });
            if (_stop) {
                return;
            }
            job = std::move(_queue.front());
            _queue.pop_front();
            _running.fetch_add(1);
        }
        scores_check::CheckOptions options;
        options.TickBudget = _options.TickBudget;
        const scores_check::CheckResult result = scores_check::CheckReplay(
            std::span(reinterpret_cast<const unsigned char*>(job.Replay.data()), job.Replay.size()),
            _data, options);
        job.Finished(result);
        _running.fetch_sub(1);
    }
}

}  // namespace scores_server
