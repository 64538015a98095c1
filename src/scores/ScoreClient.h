#pragma once

// The leaderboard client: one kind of request, which posts the player's identity, name
// and best score with the page wanted, and gets that page and the player's place
// back. Submitting a best score is the same request with nobody reading the answer.
//
//   StartRoutine(ScoreClient::SendScore(page, onPage, onError));

#include <cstdint>
#include <filesystem>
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

    // Uploads the replay at `path` (a solo game that beat its best) to POST /replay with
    // the saved identity in header "X-Throng-Key", for the server to run it again. Once
    // the server has answered (verified, or refused for good) `answered` is called with
    // the answer; when it could not be asked (offline, server down, busy), `error`.
    struct ReplayAnswer {
        bool Verified = false;
        float Score = 0.0f;    // verified: the score the server ran
        std::string ReplayId;  // verified: the game's id on the leaderboard
        std::string Reason;    // refused: the server's reason key ("not_reproduced", ...)
        std::string Message;   // refused: the reason as text
    };
    using ReplayAction = std::function<void(const ReplayAnswer&)>;
    // The largest replay the server takes (its reader's cap, sim::ReplayFile::MaxFileBytes).
    static constexpr std::size_t MaxReplayBytes = 2u << 20;
    static engine::Routine SendReplay(std::filesystem::path path, ReplayAction answered,
                                      ErrorAction error);
    // Fetches the verified game with this id (GET /replay?id=); `loaded` gets its bytes.
    using BytesAction = std::function<void(const std::string&)>;
    static engine::Routine FetchReplay(std::string replayId, BytesAction loaded, ErrorAction error);

    // The best game waiting for its upload: "best.replay" of the replay folder while the
    // marker "best.upload" beside it says it has not been answered yet (only the newest
    // best waits). Empty when none waits.
    static std::filesystem::path PendingReplay(const std::filesystem::path& folder);
    static void MarkReplayPending(const std::filesystem::path& folder);
    static void ClearReplayPending(const std::filesystem::path& folder);

    // The address the requests go to: scheme, host, port and "/score".
    static std::string ScoreUrl();
    // The same with "/replay".
    static std::string ReplayUrl();
    // The same for a host given as Host may be given.
    static std::string ScoreUrlFor(const std::string& host);
    // What is wrong with `host` as a value of Host; empty when it can be used.
    static std::string HostProblem(const std::string& host);

private:
    static std::unique_ptr<engine::WebRequest> MakeRequest(const std::string& url,
                                                           const std::string& json);
};
