#pragma once

// Reading a data file's JSON so that every failure names its place: a syntax error
// keeps the parser's line and column, and a number too large to hold (`1e999`) names
// the field it stands in ("Units[1].Speed"), which the JSON library's own message
// does not.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

class JsonDocumentError : public std::runtime_error {
public:
    JsonDocumentError(std::string field, const std::string& problem)
        : std::runtime_error(problem), Field(std::move(field)) {}
    // Where the document went wrong: empty for a syntax error (its line and column are
    // in what()), else the field's path.
    std::string Field;
};

nlohmann::json ParseJsonDocument(const std::string& text);

}  // namespace engine
