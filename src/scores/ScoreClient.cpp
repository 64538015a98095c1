#include "scores/ScoreClient.h"

#include <cstdlib>
#include <exception>

#include "engine/core/Log.h"
#include "engine/http/HttpUrl.h"
#include "engine/http/WebRequest.h"
#include "scores/SaveData.h"

namespace {

std::string DefaultHost() {
    // A variable that is set but empty counts as unset, since an empty Host is one that
    // HostProblem refuses.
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
    // Trailing slashes must go before the port is added: "scores.example.com/" would otherwise
    // become "scores.example.com/:8855".
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    // A port of its own: "name:port" or "[v6]:port". A bare IPv6 address gets brackets.
    const auto colon = host.rfind(':');
    const bool bracketed = !host.empty() && host.front() == '[';
    bool hasPort = false;
    if (colon != std::string::npos) {
        // In brackets only a colon after the closing bracket starts a port: "[::1]:9000" has one,
        // "[::1]" has none. Without brackets a single colon means a port, so "::1", with two, has
        // none and becomes "[::1]".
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
