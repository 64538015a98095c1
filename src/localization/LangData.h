#pragma once

// The text table: named texts per language, loaded from assets/lang.json:
//
//   {"WordList": [
//     {"Language": "English",
//      "Dictionary": [{"Name": "play", "Text": "Play"}, ...]},
//     {"Language": "Russian", "Dictionary": [...]}]}
//
// "Language" is a name of engine::SystemLanguage ("English", "Russian", ...). Lists
// keep their order: where a language or a name appears twice, the first one wins at
// lookup. A file that breaks this form is a LangDataError naming the file and field.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/platform/SystemLanguage.h"

struct NamedText {
    std::string Name;
    std::string Text;  // may hold several lines
};

struct LanguageTexts {
    engine::SystemLanguage Language = engine::SystemLanguage::English;
    std::vector<NamedText> Dictionary;
};

struct LangData {
    std::vector<LanguageTexts> WordList;
};

class LangDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and checks the table at `path`.
LangData LoadLangData(const std::filesystem::path& path);
// Parses and checks table text; `source` names it in error messages.
LangData ParseLangData(const std::string& text, const std::string& source);
// The game's table: lang.json in the assets folder ($THRONG_ASSETS or the source
// tree's assets).
std::filesystem::path LangDataPath();
