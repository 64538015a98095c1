#include "engine/core/JsonDocument.h"

#include <vector>

namespace engine {

namespace {

// One open object or array on the way down to the value being read.
struct OpenContainer {
    bool IsArray = false;
    std::string Key;   // objects: the last key read
    int Elements = 0;  // arrays: elements started (containers) or read (plain values)
};

std::string PathOf(const std::vector<OpenContainer>& open) {
    std::string path;
    for (std::size_t i = 0; i < open.size(); ++i) {
        const OpenContainer& c = open[i];
        if (c.IsArray) {
            // A plain value is counted once read, so the one that failed is not yet;
            // a container is counted when it starts.
            const int index = i + 1 == open.size() ? c.Elements : c.Elements - 1;
            path += "[" + std::to_string(index) + "]";
        } else if (!c.Key.empty()) {
            path += (path.empty() ? "" : ".") + c.Key;
        }
    }
    return path.empty() ? "(top level)" : path;
}

}  // namespace

nlohmann::json ParseJsonDocument(const std::string& text) {
    using Event = nlohmann::json::parse_event_t;
    std::vector<OpenContainer> open;
    const auto track = [&open](int, Event event, nlohmann::json& parsed) {
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                if (!open.empty() && open.back().IsArray) {
                    ++open.back().Elements;
                }
                open.push_back({event == Event::array_start, {}, 0});
                break;
            case Event::object_end:
            case Event::array_end:
                open.pop_back();
                break;
            case Event::key:
                open.back().Key = parsed.get<std::string>();
                break;
            case Event::value:
                if (!open.empty() && open.back().IsArray) {
                    ++open.back().Elements;
                }
                break;
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text, track);
    } catch (const nlohmann::json::parse_error& e) {
        throw JsonDocumentError({}, e.what());
    } catch (const nlohmann::json::out_of_range&) {
        throw JsonDocumentError(PathOf(open), "number out of range");
    }
}

}  // namespace engine
