#pragma once

// The device's language, from the locale environment.

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// Languages the game can tell apart. The values are stable (they may be stored in
// data files by name, see ToString / ParseSystemLanguage).
enum class SystemLanguage {
    Afrikaans,
    Arabic,
    Basque,
    Belarusian,
    Bulgarian,
    Catalan,
    ChineseSimplified,
    ChineseTraditional,
    Czech,
    Danish,
    Dutch,
    English,
    Estonian,
    Faroese,
    Finnish,
    French,
    German,
    Greek,
    Hebrew,
    Hungarian,
    Icelandic,
    Indonesian,
    Italian,
    Japanese,
    Kazakh,
    Korean,
    Latvian,
    Lithuanian,
    Norwegian,
    Polish,
    Portuguese,
    Romanian,
    Russian,
    SerboCroatian,
    Slovak,
    Slovenian,
    Spanish,
    Swedish,
    Thai,
    Turkish,
    Ukrainian,
    Vietnamese,
    Unknown,
};

// The language of a POSIX locale name such as "ru_RU.UTF-8", "pt_BR", "de" or
// "zh_TW.Big5". "C", "POSIX" and the empty name are English; a language the
// enumeration does not know is Unknown.
SystemLanguage SystemLanguageFromLocale(std::string_view locale);

// The language of the messages locale: the first set and non-empty one of LC_ALL,
// LC_MESSAGES and LANG (English when none is). Read afresh on every call.
SystemLanguage DetectSystemLanguage();

// The enumerator's name ("Russian"), and back (case-sensitive; nothing for an
// unknown name).
const char* ToString(SystemLanguage language);
std::optional<SystemLanguage> ParseSystemLanguage(std::string_view name);

}  // namespace engine
