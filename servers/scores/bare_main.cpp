// throng-scores-bare: the score server's HTTP stack with nothing behind it. POST /score
// answers a fixed 100-byte body, so that scores-load against it measures what the
// stack itself costs, the ceiling for the real server on the same cores.

#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>

#include "ScoreServer.h"
#include "engine/core/Log.h"

using namespace scores_server;

namespace {

class NoStorage : public IScoreStorage {
public:
    SubmitResult Submit(const Submission&) override { return {}; }
    bool Healthy() override { return true; }
    std::string Describe() const override { return "nothing"; }
};

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    ServerOptions options;
    options.RateLimit = 0;
    CLI::App app{"throng-scores-bare: the score server's HTTP stack answering a fixed body"};
    app.add_option("--port", port, "port on 127.0.0.1 (0: any free port, logged)");
    app.add_option("--threads", options.IoThreads, "threads that serve the connections")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    NoStorage storage;
    ScoreServer server(storage, options);
    const std::string fixed =
        R"({"PlayerPlace":0,"Scores":[{"Place":0,"UserName":"fixed, 100 bytes","BestScore":1,)"
        R"("IsPlayer":true}]})";
    server.Route("POST", "/score", ScoreServer::RunsOn::Io,
                 [&fixed](const HttpRequest&, HttpAnswer& res) { res.Body = fixed; });
    const int bound = server.Bind("127.0.0.1", port);
    engine::Log::Info("Listening on 127.0.0.1:{} (answer of {} bytes)", bound, fixed.size());
    server.Run();
    return 0;
}
