#include "ui/GameLinks.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/platform/Application.h"
#include "engine/platform/AssetsDir.h"

std::string GameLinksPath() {
    return (engine::AssetsDir() / "links.json").string();
}

GameLinks LoadGameLinks(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error(path + ": cannot be read");
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(file);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path + ": not valid JSON: " + e.what());
    }
    if (!j.is_object()) {
        throw std::runtime_error(path + ": expected an object of addresses");
    }
    GameLinks links;
    auto read = [&](const char* key, std::string& out) {
        if (!j.contains(key)) {
            return;
        }
        if (!j[key].is_string()) {
            throw std::runtime_error(path + ": \"" + key + "\" must be a text");
        }
        out = j[key].get<std::string>();
        if (!out.empty() && !engine::IsOpenableUrl(out)) {
            throw std::runtime_error(path + ": \"" + key + "\" is not an http or https address");
        }
    };
    read("store", links.StorePage);
    read("multiplayer", links.MultiplayerPage);
    read("community", links.CommunityPage);
    return links;
}
