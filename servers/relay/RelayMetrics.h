#pragma once

// Prometheus metrics of one relay, served over HTTP at /metrics on their own port
// (127.0.0.1 by default). The relay's loop publishes a snapshot of its counters;
// scrapes read the last one from the exporter's own threads. Nothing here names a
// player, an address or a room.

#include <memory>
#include <stdexcept>
#include <string>

namespace relay {

struct RelayStats;

class RelayMetrics {
public:
    // Listens on bind:port (0: any free port). Throws std::runtime_error when it
    // cannot.
    RelayMetrics(const std::string& bind, int port, int shard, int shards);
    ~RelayMetrics();
    RelayMetrics(const RelayMetrics&) = delete;
    RelayMetrics& operator=(const RelayMetrics&) = delete;

    int Port() const;
    void Publish(const RelayStats& stats);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace relay
