/*
 * Sends one request per call to a server on loopback, with a client of its own each time so that
 * calls share no connection; Submit turns a player number into an identity, packs it as JSON and
 * posts it to the score path.
 */
#pragma once

// Talking to a score server from a test: plain blocking requests.

#include <cstdio>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "scores/ScoreRecords.h"

namespace testhttp {

struct Answer {
    int Status = 0;  // 0: no answer
    std::string Body;
    // Bad JSON gives a discarded value instead of an exception.
    nlohmann::json Json() const { return nlohmann::json::parse(Body, nullptr, false); }
};

inline Answer Send(int port, const std::string& method, const std::string& path,
                   const std::string& body = "") {
    httplib::Client client("127.0.0.1", port);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) {
        req.headers.emplace("Content-Type", "application/json");
    }
    auto res = client.send(req);
    if (!res) {
        return {};
    }
    return {res->status, res->body};
}

inline Answer PostScore(int port, const std::string& body) {
    return Send(port, "POST", "/score", body);
}

// Player number i's identity.
inline std::string Guid(int i) {
    // 36 characters and the terminator. Guid(7) ends in 000000000007, so different numbers give
    // different players.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return text;
}

inline std::string Body(const std::string& guid, const std::string& name, double best, int page) {
    MorvaneScores::ReqSend r;
    r.UserId = guid;
    r.UserName = name;
    r.BestScore = best;
    r.Page = page;
    return r.ToJson();
}

inline Answer Submit(int port, int player, const std::string& name, double best, int page = 0) {
    return PostScore(port, Body(Guid(player), name, best, page));
}

}  // namespace testhttp
