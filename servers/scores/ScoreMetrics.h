#pragma once

// Prometheus metrics of one score server, served at GET /metrics on its own port:
// requests by route and status, a latency histogram by route, storage errors by
// kind, and the players the storage holds. Labels are routes and status codes only:
// nothing names a player.

#include <functional>
#include <memory>
#include <string>

#include "ScoreStorage.h"

namespace scores_server {

class ScoreServer;

class ScoreMetrics {
public:
    ScoreMetrics();
    ~ScoreMetrics();
    ScoreMetrics(const ScoreMetrics&) = delete;
    ScoreMetrics& operator=(const ScoreMetrics&) = delete;

    // One answer sent: `route` is a known path or "other".
    void Answered(const std::string& route, int status, double seconds);
    // A storage call failed with this error.
    void StorageFailed(const StorageError& error);

    // Uploaded replays: one arrived; one was judged (`reason` a verdict key, "verified"
    // included) after `seconds` of running it; the verification queue's depth, asked
    // at every scrape.
    void ReplayUploaded();
    void ReplayVerdict(const std::string& reason, double seconds);
    void ReplayQueue(std::function<double()> depth);

    // The page in Prometheus text format; asks `storage` for its players first.
    std::string Page(IScoreStorage& storage);

    // Adds GET /metrics to `server` and has it report every answer here. `storage` is
    // the one the server's routes use.
    void Attach(ScoreServer& server, IScoreStorage& storage);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A storage that reports its failures to the metrics and passes everything on.
class MeteredStorage : public IScoreStorage {
public:
    MeteredStorage(IScoreStorage& inner, ScoreMetrics& metrics)
        : _inner(inner), _metrics(metrics) {}

    SubmitResult Submit(const Submission& submission) override;
    // The wrapped storage's own asynchronous path, its failures counted on the way.
    void SubmitAsync(const Submission& submission, SubmitDone done) override;
    void SubmitManyAsync(std::vector<Pending> many) override;
    bool SubmitsWithoutBlocking() const override { return _inner.SubmitsWithoutBlocking(); }
    bool Healthy() override { return _inner.Healthy(); }
    WriteState Writable() override { return _inner.Writable(); }
    std::int64_t Players() override;
    std::string Describe() const override { return _inner.Describe(); }

private:
    IScoreStorage& _inner;
    ScoreMetrics& _metrics;
};

}  // namespace scores_server
