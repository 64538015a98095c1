#include "localization/LangData.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/core/JsonDocument.h"
#include "engine/platform/AssetsDir.h"

namespace {

using nlohmann::json;

// Never returns, so callers may use an iterator or optional right after the check that calls it. A
// message reads like "lang.json: WordList[1].Dictionary[0].Text: missing".
[[noreturn]] void Fail(const std::string& source, const std::string& field,
                       const std::string& problem) {
    throw LangDataError(fmt::format("{}: {}: {}", source, field, problem));
}

// Here field is the path of the enclosing object; the key is appended only when an error is
// reported. An empty string is accepted.
std::string ReadString(const json& object, const char* key, const std::string& source,
                       const std::string& field) {
    const auto it = object.find(key);
    if (it == object.end()) {
        Fail(source, field + "." + key, "missing");
    }
    if (!it->is_string()) {
        Fail(source, field + "." + key, "expected a string");
    }
    return it->get<std::string>();
}

}  // namespace

LangData ParseLangData(const std::string& text, const std::string& source) {
    json root;
    try {
        root = engine::ParseJsonDocument(text);
    } catch (const engine::JsonDocumentError& e) {
        if (!e.Field.empty()) {
            Fail(source, e.Field, e.what());
        }
        throw LangDataError(fmt::format("{}: not valid JSON: {}", source, e.what()));
    }
    if (!root.is_object()) {
        Fail(source, "(top level)", "expected an object");
    }
    const auto list = root.find("WordList");
    if (list == root.end()) {
        Fail(source, "WordList", "missing");
    }
    if (!list->is_array()) {
        Fail(source, "WordList", "expected an array");
    }

    LangData data;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& entry = (*list)[i];
        const std::string field = fmt::format("WordList[{}]", i);
        if (!entry.is_object()) {
            Fail(source, field, "expected an object");
        }
        LanguageTexts texts;
        const std::string language = ReadString(entry, "Language", source, field);
        const auto parsed = engine::ParseSystemLanguage(language);
        if (!parsed) {
            Fail(source, field + ".Language", "unknown language \"" + language + "\"");
        }
        texts.Language = *parsed;

        const auto dictionary = entry.find("Dictionary");
        if (dictionary == entry.end()) {
            Fail(source, field + ".Dictionary", "missing");
        }
        if (!dictionary->is_array()) {
            Fail(source, field + ".Dictionary", "expected an array");
        }
        for (std::size_t j = 0; j < dictionary->size(); ++j) {
            const json& item = (*dictionary)[j];
            const std::string itemField = fmt::format("{}.Dictionary[{}]", field, j);
            if (!item.is_object()) {
                Fail(source, itemField, "expected an object");
            }
            NamedText named;
            named.Name = ReadString(item, "Name", source, itemField);
            named.Text = ReadString(item, "Text", source, itemField);
            texts.Dictionary.push_back(std::move(named));
        }
        data.WordList.push_back(std::move(texts));
    }
    return data;
}

LangData LoadLangData(const std::filesystem::path& path) {
    // Binary mode hands the bytes to the parser without line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw LangDataError(fmt::format("{}: cannot be read", path.string()));
    }
    std::ostringstream text;
    // An empty file yields an empty string, which ParseLangData then rejects as invalid JSON.
    text << in.rdbuf();
    return ParseLangData(text.str(), path.string());
}

std::filesystem::path LangDataPath() {
    return engine::AssetsDir() / "lang.json";
}
