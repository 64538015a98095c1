#include "ScoreMetrics.h"

#include <map>
#include <mutex>
#include <sstream>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "ScoreServer.h"
#include "StorageCircuit.h"

namespace scores_server {

namespace {

// Seconds, from half a millisecond (a cached page) to the longest deadlines.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0};

}  // namespace

struct ScoreMetrics::Impl {
    prometheus::Registry Registry;
    prometheus::Family<prometheus::Counter>& Requests =
        prometheus::BuildCounter()
            .Name("throng_scores_requests_total")
            .Help("Answers sent, by route (\"other\" for a path without one) and status")
            .Register(Registry);
    prometheus::Family<prometheus::Histogram>& Latency =
        prometheus::BuildHistogram()
            .Name("throng_scores_request_duration_seconds")
            .Help("Seconds from a request's first byte to its answer, by route")
            .Register(Registry);
    prometheus::Family<prometheus::Counter>& StorageErrors =
        prometheus::BuildCounter()
            .Name("throng_scores_storage_errors_total")
            .Help(
                "Storage calls that failed: unavailable (unreachable or too slow), "
                "refused_while_down (answered 503 while the storage was away), "
                "cannot_write (refused while the disk is full or the file is lost), failed")
            .Register(Registry);
    prometheus::Gauge& Players = prometheus::BuildGauge()
                                     .Name("throng_scores_players")
                                     .Help("Players on the leaderboard, as of the last scrape")
                                     .Register(Registry)
                                     .Add({});
    prometheus::Gauge& StorageUp = prometheus::BuildGauge()
                                       .Name("throng_scores_storage_up")
                                       .Help("1 when the storage answered the last scrape")
                                       .Register(Registry)
                                       .Add({});

    prometheus::Gauge& StorageWritable =
        prometheus::BuildGauge()
            .Name("throng_scores_storage_writable")
            .Help("1 when the storage could write at the last scrape")
            .Register(Registry)
            .Add({});
    prometheus::Family<prometheus::Gauge>& WriteProblem =
        prometheus::BuildGauge()
            .Name("throng_scores_storage_write_problem")
            .Help(
                "1 while writes are refused for this reason: disk_full (until space is "
                "freed), file_lost (the database file was deleted or replaced: restart)")
            .Register(Registry);
    prometheus::Gauge& DiskFull = WriteProblem.Add({{"problem", "disk_full"}});
    prometheus::Gauge& FileLost = WriteProblem.Add({{"problem", "file_lost"}});
    prometheus::Counter& ReplayUploads =
        prometheus::BuildCounter()
            .Name("throng_scores_replay_uploads_total")
            .Help("Replays uploaded to POST /replay and queued or run")
            .Register(Registry)
            .Add({});
    prometheus::Family<prometheus::Counter>& ReplayVerdicts =
        prometheus::BuildCounter()
            .Name("throng_scores_replay_verdicts_total")
            .Help("Uploaded replays judged, by reason (verified, not_reproduced, ...)")
            .Register(Registry);
    prometheus::Histogram& ReplaySeconds =
        prometheus::BuildHistogram()
            .Name("throng_scores_replay_verification_seconds")
            .Help("Seconds spent running an uploaded replay again")
            .Register(Registry)
            .Add({}, prometheus::Histogram::BucketBoundaries{0.01, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5,
                                                             5.0, 10.0, 30.0, 60.0});
    prometheus::Gauge& ReplayQueueDepth =
        prometheus::BuildGauge()
            .Name("throng_scores_replay_queue_depth")
            .Help("Uploaded replays waiting for a verification thread, as of the last scrape")
            .Register(Registry)
            .Add({});
    std::function<double()> QueueDepth;

    // Family::Add looks its labels up under a lock of its own; these maps keep the
    // metrics of the few routes and statuses at hand.
    std::mutex Mutex;
    // One counter per route and status but one histogram per route: answers 200 and 503 on the
    // same route share their latencies.
    std::map<std::pair<std::string, int>, prometheus::Counter*> RequestCounters;
    std::map<std::string, prometheus::Histogram*> Histograms;
};

ScoreMetrics::ScoreMetrics() : _impl(std::make_unique<Impl>()) {
    for (const char* kind : {"unavailable", "refused_while_down", "cannot_write", "failed"}) {
        _impl->StorageErrors.Add({{"kind", kind}});
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
ScoreMetrics::~ScoreMetrics() = default;

// Finds or creates the two metrics under the lock and updates them after it is released; the
// library's metrics can be updated from several threads, and their addresses stay valid as long as
// the registry.
void ScoreMetrics::Answered(const std::string& route, int status, double seconds) {
    Impl& m = *_impl;
    prometheus::Counter* counter = nullptr;
    prometheus::Histogram* histogram = nullptr;
    {
        std::lock_guard lock(m.Mutex);
        // A new key starts with a null pointer, which marks a metric still to be added.
        auto& c = m.RequestCounters[{route, status}];
        if (c == nullptr) {
            c = &m.Requests.Add({{"route", route}, {"status", std::to_string(status)}});
        }
        counter = c;
        auto& h = m.Histograms[route];
        if (h == nullptr) {
            h = &m.Latency.Add({{"route", route}}, kLatencyBuckets);
        }
        histogram = h;
    }
    counter->Increment();
    histogram->Observe(seconds);
}

void ScoreMetrics::StorageFailed(const StorageError& error) {
    const char* kind = "failed";
    if (dynamic_cast<const StorageCannotWrite*>(&error) != nullptr) {
        kind = "cannot_write";
    } else if (dynamic_cast<const CircuitOpen*>(&error) != nullptr) {
        kind = "refused_while_down";
    } else if (dynamic_cast<const StorageUnavailable*>(&error) != nullptr) {
        kind = "unavailable";
    }
    _impl->StorageErrors.Add({{"kind", kind}}).Increment();
}

std::string ScoreMetrics::Page(IScoreStorage& storage) {
    Impl& m = *_impl;
    try {
        const std::int64_t players = storage.Players();
        if (players >= 0) {
            m.Players.Set(static_cast<double>(players));
        }
        m.StorageUp.Set(1);
    } catch (const StorageError&) {
        m.StorageUp.Set(0);
    }
    const WriteState writes = storage.Writable();
    m.StorageWritable.Set(writes == WriteState::Ok ? 1 : 0);
    m.DiskFull.Set(writes == WriteState::DiskFull ? 1 : 0);
    m.FileLost.Set(writes == WriteState::FileLost ? 1 : 0);
    if (m.QueueDepth) {
        m.ReplayQueueDepth.Set(m.QueueDepth());
    }
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, m.Registry.Collect());
    return out.str();
}

void ScoreMetrics::ReplayUploaded() {
    _impl->ReplayUploads.Increment();
}

void ScoreMetrics::ReplayVerdict(const std::string& reason, double seconds) {
    _impl->ReplayVerdicts.Add({{"reason", reason}}).Increment();
    if (seconds > 0.0) {
        _impl->ReplaySeconds.Observe(seconds);
    }
}

void ScoreMetrics::ReplayQueue(std::function<double()> depth) {
    _impl->QueueDepth = std::move(depth);
}

// The callbacks keep `this` and a reference to `storage`, so both must live as long as the server
// can call them.
void ScoreMetrics::Attach(ScoreServer& server, IScoreStorage& storage) {
    server.ObserveAnswers([this](const std::string& route, int status, double seconds) {
        Answered(route, status, seconds);
    });
    server.Route("GET", "/metrics", ScoreServer::RunsOn::Storage,
                 [this, &storage](const HttpRequest&, HttpAnswer& res) {
                     res.Body = Page(storage);
                     res.ContentType = "text/plain; version=0.0.4; charset=utf-8";
                 });
}

SubmitResult MeteredStorage::Submit(const Submission& submission) {
    try {
        return _inner.Submit(submission);
    } catch (const StorageError& e) {
        _metrics.StorageFailed(e);
        // A bare throw keeps the error's real type, so callers can still tell a CircuitOpen from
        // other failures.
        throw;
    }
}

namespace {

// `done`, with a failure counted on the way.
IScoreStorage::SubmitDone Counted(ScoreMetrics& metrics, IScoreStorage::SubmitDone done) {
    return [&metrics, done = std::move(done)](SubmitResult result, std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const StorageError& e) {
                metrics.StorageFailed(e);
            } catch (...) {
            }
        }
        done(std::move(result), error);
    };
}

}  // namespace

void MeteredStorage::SubmitAsync(const Submission& submission, SubmitDone done) {
    _inner.SubmitAsync(submission, Counted(_metrics, std::move(done)));
}

void MeteredStorage::SubmitManyAsync(std::vector<Pending> many) {
    for (Pending& p : many) {
        p.Done = Counted(_metrics, std::move(p.Done));
    }
    _inner.SubmitManyAsync(std::move(many));
}

std::int64_t MeteredStorage::Players() {
    try {
        return _inner.Players();
    } catch (const StorageError& e) {
        _metrics.StorageFailed(e);
        throw;
    }
}

}  // namespace scores_server
