/*
 * Turns POSIX locale names into SystemLanguage values, and those values into names and back, by
 * searching one constant table. Detection picks an environment variable and hands it to the locale
 * parser, which cuts off codeset and modifier, splits language from territory and looks up the
 * language code. Chinese is settled before the table, since its two variants share one code.
 * Nothing is cached between calls.
 */
#include "engine/platform/SystemLanguage.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace engine {

namespace {

// Name serves both directions, ToString and ParseSystemLanguage, so renaming an entry makes names
// stored earlier unreadable.
struct LanguageInfo {
    SystemLanguage Language;
    const char* Name;
    const char* Code;  // ISO 639-1 (several codes separated by commas)
};

// The size must equal the number of rows: spare rows would hold null Name and Code pointers, which
// the lookups read. An empty Code keeps a row out of the locale lookup.
constexpr std::array<LanguageInfo, 43> kLanguages{{
    {SystemLanguage::Afrikaans, "Afrikaans", "af"},
    {SystemLanguage::Arabic, "Arabic", "ar"},
    {SystemLanguage::Basque, "Basque", "eu"},
    {SystemLanguage::Belarusian, "Belarusian", "be"},
    {SystemLanguage::Bulgarian, "Bulgarian", "bg"},
    {SystemLanguage::Catalan, "Catalan", "ca"},
    {SystemLanguage::ChineseSimplified, "ChineseSimplified", "zh"},
    {SystemLanguage::ChineseTraditional, "ChineseTraditional", ""},
    {SystemLanguage::Czech, "Czech", "cs"},
    {SystemLanguage::Danish, "Danish", "da"},
    {SystemLanguage::Dutch, "Dutch", "nl"},
    {SystemLanguage::English, "English", "en"},
    {SystemLanguage::Estonian, "Estonian", "et"},
    {SystemLanguage::Faroese, "Faroese", "fo"},
    {SystemLanguage::Finnish, "Finnish", "fi"},
    {SystemLanguage::French, "French", "fr"},
    {SystemLanguage::German, "German", "de"},
    {SystemLanguage::Greek, "Greek", "el"},
    {SystemLanguage::Hebrew, "Hebrew", "he,iw"},
    {SystemLanguage::Hungarian, "Hungarian", "hu"},
    {SystemLanguage::Icelandic, "Icelandic", "is"},
    {SystemLanguage::Indonesian, "Indonesian", "id,in"},
    {SystemLanguage::Italian, "Italian", "it"},
    {SystemLanguage::Japanese, "Japanese", "ja"},
    {SystemLanguage::Kazakh, "Kazakh", "kk"},
    {SystemLanguage::Korean, "Korean", "ko"},
    {SystemLanguage::Latvian, "Latvian", "lv"},
    {SystemLanguage::Lithuanian, "Lithuanian", "lt"},
    {SystemLanguage::Norwegian, "Norwegian", "no,nb,nn"},
    {SystemLanguage::Polish, "Polish", "pl"},
    {SystemLanguage::Portuguese, "Portuguese", "pt"},
    {SystemLanguage::Romanian, "Romanian", "ro"},
    {SystemLanguage::Russian, "Russian", "ru"},
    {SystemLanguage::SerboCroatian, "SerboCroatian", "sh,sr,hr,bs"},
    {SystemLanguage::Slovak, "Slovak", "sk"},
    {SystemLanguage::Slovenian, "Slovenian", "sl"},
    {SystemLanguage::Spanish, "Spanish", "es"},
    {SystemLanguage::Swedish, "Swedish", "sv"},
    {SystemLanguage::Thai, "Thai", "th"},
    {SystemLanguage::Turkish, "Turkish", "tr"},
    {SystemLanguage::Ukrainian, "Ukrainian", "uk"},
    {SystemLanguage::Vietnamese, "Vietnamese", "vi"},
    {SystemLanguage::Unknown, "Unknown", ""},
}};

// Compares whole entries, so "n" does not match "no,nb,nn". For "nb" the first pass drops "no,"
// and the second one matches.
bool CodeListHas(std::string_view list, std::string_view code) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (list.substr(0, comma) == code) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // The cast is needed because tolower is undefined for negative char values, which bytes
        // above 127 can be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

SystemLanguage SystemLanguageFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    const auto end = locale.find_first_of(".@");
    // Without a codeset or modifier, end is npos and the whole name is kept. A name such as
    // ".UTF-8" leaves an empty head and counts as English.
    const std::string_view head = locale.substr(0, end);
    if (head.empty() || head == "C" || head == "POSIX") {
        return SystemLanguage::English;
    }
    // A hyphen separates too, so "pt-BR" and "pt_BR" both give "pt" and "br", and "zh-Hant" gives
    // the territory "hant".
    const auto sep = head.find_first_of("_-");
    const std::string language = Lower(head.substr(0, sep));
    const std::string territory =
        sep == std::string_view::npos ? std::string() : Lower(head.substr(sep + 1));

    if (language == "zh") {
        // The modifier is searched in the full locale because head no longer contains it. Any
        // other territory, or none, means simplified.
        const bool traditional = territory == "tw" || territory == "hk" || territory == "mo" ||
                                 territory == "hant" ||
                                 Lower(locale).find("@hant") != std::string::npos;
        return traditional ? SystemLanguage::ChineseTraditional : SystemLanguage::ChineseSimplified;
    }
    for (const auto& info : kLanguages) {
        if (info.Code[0] != '\0' && CodeListHas(info.Code, language)) {
            return info.Language;
        }
    }
    return SystemLanguage::Unknown;
}

SystemLanguage DetectSystemLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty variable decides, even if its language turns out Unknown: LC_ALL "C"
        // with LANG "de_DE" gives English.
        if (value && value[0] != '\0') {
            return SystemLanguageFromLocale(value);
        }
    }
    return SystemLanguage::English;
}

// The result points to a string literal, so callers need not copy or free it.
const char* ToString(SystemLanguage language) {
    for (const auto& info : kLanguages) {
        if (info.Language == language) {
            return info.Name;
        }
    }
    return "Unknown";
}

// "Unknown" is itself a row and parses to SystemLanguage::Unknown; nullopt means that the name is
// not in the table.
std::optional<SystemLanguage> ParseSystemLanguage(std::string_view name) {
    for (const auto& info : kLanguages) {
        if (name == info.Name) {
            return info.Language;
        }
    }
    return std::nullopt;
}

}  // namespace engine
