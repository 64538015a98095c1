#pragma once

// The leaderboard client: one kind of request, which posts the player's identity, name
// and best score with the page wanted, and gets that page and the player's place
// back. Submitting a best score is the same request with nobody reading the answer.
//
//   StartRoutine(ScoreClient::SendScore(page, onPage, onError));

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/Routine.h"
#include "scores/ScoreRecords.h"

namespace engine {
class WebRequest;
}

class ScoreClient {
public:
    using SuccessAction = std::function<void(const MorvaneScores::RespScores&)>;
    using ErrorAction = std::function<void(const std::string&)>;

    // The score server's host: a name or address ("127.0.0.1", "scores.example.com"),
    // optionally with a scheme ("https://scores.example.com") and a port
    // ("127.0.0.1:9000"). Defaults to the environment variable THRONG_SCORE_HOST, or
    // 127.0.0.1 without it; the game's command line may set it.
    static std::string Host;
    // The port when Host names none.
    static int Port;
    // False for runs that are not a player's game (the autopilot, a chosen start size):
    // nothing is sent, and every request fails at once with "offline".
    static bool Enabled;

    // One request for `page` (0 for the first) with the saved identity, name and best
    // score. `success` or `error` is called once when the answer is in; either may be
    // empty.
    static engine::Routine SendScore(std::int32_t page, SuccessAction success, ErrorAction error);

    // The address the requests go to: scheme, host, port and "/score".
    static std::string ScoreUrl();
    // The same for a host given as Host may be given.
    static std::string ScoreUrlFor(const std::string& host);
    // What is wrong with `host` as a value of Host; empty when it can be used.
    static std::string HostProblem(const std::string& host);

private:
    static std::unique_ptr<engine::WebRequest> MakeRequest(const std::string& url,
                                                           const std::string& json);
};
