#include "scores/ScoreClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/core/RegularFile.h"
#include "engine/http/HttpUrl.h"
#include "engine/http/WebRequest.h"
#include "scores/SaveData.h"

namespace {

std::string DefaultHost() {
    const char* env = std::getenv("THRONG_SCORE_HOST");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string("127.0.0.1");
}

void Call(const ScoreClient::ErrorAction& action, const std::string& text) {
    if (action) {
        action(text);
    }
}

}  // namespace

std::string ScoreClient::Host = DefaultHost();
bool ScoreClient::Enabled = true;
int ScoreClient::Port = 8855;

std::string ScoreClient::ScoreUrl() {
    return ScoreUrlFor(Host);
}

std::string ScoreClient::ReplayUrl() {
    std::string url = ScoreUrl();
    url.replace(url.size() - 6, 6, "/replay");  // "/score"
    return url;
}

std::string ScoreClient::HostProblem(const std::string& host) {
    if (host.empty()) {
        return "empty";
    }
    if (!engine::ParseHttpUrl(ScoreUrlFor(host))) {
        return "not a host name, an IP address, host:port or an http:// or https:// address";
    }
    return {};
}

std::string ScoreClient::ScoreUrlFor(const std::string& hostSetting) {
    std::string host = hostSetting;
    std::string scheme = "http";
    if (const auto sep = host.find("://"); sep != std::string::npos) {
        scheme = host.substr(0, sep);
        host = host.substr(sep + 3);
    }
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    // A port of its own: "name:port" or "[v6]:port". A bare IPv6 address gets brackets.
    const auto colon = host.rfind(':');
    const bool bracketed = !host.empty() && host.front() == '[';
    bool hasPort = false;
    if (colon != std::string::npos) {
        hasPort = bracketed ? host.find(']') < colon : host.find(':') == colon;
        if (!bracketed && !hasPort) {
            host = "[" + host + "]";
        }
    }
    if (!hasPort) {
        host += ":" + std::to_string(Port);
    }
    return scheme + "://" + host + "/score";
}

std::unique_ptr<engine::WebRequest> ScoreClient::MakeRequest(const std::string& url,
                                                             const std::string& json) {
    auto request = std::make_unique<engine::WebRequest>("POST", url);
    request->SetHeader("Content-Type", "application/json");
    request->SetBody(json);  // UTF-8, no byte-order mark
    return request;
}

engine::Routine ScoreClient::SendScore(std::int32_t page, SuccessAction success,
                                       ErrorAction error) {
    if (!Enabled) {
        Call(error, "offline");
        co_return;
    }
    MorvaneScores::ReqSend body;
    body.UserId = SaveData::UserKey();
    body.UserName = SaveData::UserName();
    // The server takes scores in its unsigned 32 bits only: a larger saved best (or
    // a broken one) would be refused on every request.
    body.BestScore = MorvaneScores::ScoreForLeaderboard(static_cast<double>(SaveData::BestScore()));
    body.Page = page;

    // Released when the routine ends, whichever way (its owner destroyed included).
    const std::unique_ptr<engine::WebRequest> request = MakeRequest(ScoreUrl(), body.ToJson());
    request->Send();
    while (!request->IsDone()) {
        co_await engine::NextFrame{};
    }

    if (request->IsNetworkError() || request->IsHttpError()) {
        engine::Log::Error("Req error: {}", request->Error());
        Call(error, request->Error());
        co_return;
    }

    bool failed = false;
    try {
        const auto answer = MorvaneScores::RespScores::Parse(request->Text());
        if (!answer) {
            engine::Log::Error("Req error: server null");
            Call(error, "server error");
        } else if (success) {
            success(*answer);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        engine::Log::Error("Req error: parse error");
        Call(error, "json error");
    }
}

engine::Routine ScoreClient::SendReplay(std::filesystem::path path, ReplayAction answered,
                                        ErrorAction error) {
    if (!Enabled) {
        Call(error, "offline");
        co_return;
    }
    std::string bytes;
    try {
        bytes = engine::ReadRegularFile(path, MaxReplayBytes);
    } catch (const engine::FileReadError& e) {
        engine::Log::Error("Replay not uploaded: {}", e.what());
        Call(error, e.Reason());
        co_return;
    }
    const auto request = std::make_unique<engine::WebRequest>("POST", ReplayUrl());
    request->SetHeader("Content-Type", "application/octet-stream");
    request->SetHeader("X-Throng-Key", SaveData::UserKey());
    request->SetBody(std::move(bytes));
    request->Send();
    while (!request->IsDone()) {
        co_await engine::NextFrame{};
    }
    const int status = request->ResponseCode();
    // 200 verified, 422 refused, 413 too large: the server's last word on this game.
    // Anything else (no answer, busy, too many, storage down) is worth another try.
    if (request->IsNetworkError() || (status != 200 && status != 422 && status != 413)) {
        engine::Log::Error("Replay upload error: {}", request->Error());
        Call(error, request->Error());
        co_return;
    }
    ReplayAnswer answer;
    const auto json = nlohmann::json::parse(request->Text(), nullptr, false);
    if (json.is_object()) {
        answer.Verified = json.value("Verified", false) && status == 200;
        answer.Score = json.value("Score", 0.0f);
        answer.ReplayId = json.value("ReplayId", std::string());
        answer.Reason = json.value("Reason", std::string(status == 413 ? "too_large" : ""));
        answer.Message = json.value("Message", std::string(status == 413 ? "too large" : ""));
    }
    if (answer.Verified) {
        engine::Log::Info("Replay verified: {}", answer.Score);
    } else {
        engine::Log::Info("Replay refused: {}",
                          answer.Message.empty() ? answer.Reason : answer.Message);
    }
    if (answered) {
        answered(answer);
    }
}

engine::Routine ScoreClient::FetchReplay(std::string replayId, BytesAction loaded,
                                         ErrorAction error) {
    if (!Enabled) {
        Call(error, "offline");
        co_return;
    }
    const auto request =
        std::make_unique<engine::WebRequest>("GET", ReplayUrl() + "?id=" + replayId);
    request->Send();
    while (!request->IsDone()) {
        co_await engine::NextFrame{};
    }
    if (request->IsNetworkError() || request->IsHttpError()) {
        engine::Log::Error("Replay not loaded: {}", request->Error());
        Call(error, request->ResponseCode() == 404 ? "gone" : request->Error());
        co_return;
    }
    if (loaded) {
        loaded(request->Text());
    }
}

namespace {
constexpr const char* PendingMarker = "best.upload";
constexpr const char* BestReplay = "best.replay";
}  // namespace

std::filesystem::path ScoreClient::PendingReplay(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::exists(folder / PendingMarker, ec) ||
        !std::filesystem::is_regular_file(folder / BestReplay, ec)) {
        return {};
    }
    return folder / BestReplay;
}

void ScoreClient::MarkReplayPending(const std::filesystem::path& folder) {
    std::FILE* f = std::fopen((folder / PendingMarker).c_str(), "wb");
    if (f == nullptr) {
        engine::Log::Error("Replay upload not remembered: {}", std::strerror(errno));
        return;
    }
    std::fclose(f);
}

void ScoreClient::ClearReplayPending(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove(folder / PendingMarker, ec);
}
