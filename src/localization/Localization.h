#pragma once

// Named texts in the device's language.
//
//   label->SetText(Localization::Instance->operator[]("play"));
//   (*Localization::Instance)["quit"]
//
// Lookup of a name: the first list of the current system language (read afresh on
// every lookup), or, only when that language has no list at all, the first English
// list; in it the first entry of that exact name. A missing list, a missing name or
// an empty text gives the name itself, so an untranslated name shows as its key.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"
#include "localization/LangData.h"

class Localization : public engine::Component {
public:
    explicit Localization(std::shared_ptr<const ::LangData> langData = nullptr)
        : LangData(std::move(langData)) {}

    // The table of this scene.
    std::shared_ptr<const ::LangData> LangData;

    // The component that serves lookups: the first to be created, for as long as it
    // lives. A later one removes its own object at once.
    static Localization* Instance;
    // The lists searched. Filled from the first component that needs them and kept
    // across scene loads; only ReplaceWordList changes them afterwards.
    static std::shared_ptr<const std::vector<LanguageTexts>> StaticWordList;

    void Awake() override;
    void OnDestroy() override;

    std::string operator[](std::string_view name) const;

    // Makes this component's table the one searched (for a control to call).
    void ReplaceWordList();

    // Looks `name` up in `lists` for `language` by the rules above.
    static std::string Lookup(const std::vector<LanguageTexts>* lists,
                              engine::SystemLanguage language, std::string_view name);

private:
    void TakeWordList() const;
};

// The localized text of `name` through Localization::Instance, or the name itself
// while there is no serving component.
std::string Localize(std::string_view name);
