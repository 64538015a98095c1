/*
 * Serves texts by name from a word list held in static state, so it outlasts the component that
 * supplied it. Awake picks the single serving Instance, and Localize goes through it to the lookup
 * operator, which ends in the static Lookup.
 */
#include "localization/Localization.h"

#include "engine/platform/Application.h"

Localization* Localization::Instance = nullptr;
std::shared_ptr<const std::vector<LanguageTexts>> Localization::StaticWordList;

// Does nothing once a list is held, so the first table stays. It can be const because it changes
// only static state.
void Localization::TakeWordList() const {
    if (!StaticWordList && LangData) {
        // Shares ownership of the table, so the lists outlive this scene.
        StaticWordList =
            std::shared_ptr<const std::vector<LanguageTexts>>(LangData, &LangData->WordList);
    }
}

void Localization::Awake() {
    // Runs before the duplicate check, so even a component about to be removed can supply the list
    // if none is held yet.
    TakeWordList();
    if (Instance != nullptr && Instance != this) {
        engine::Destroy(Object());
        return;
    }
    Instance = this;
}

void Localization::OnDestroy() {
    // A removed duplicate must not clear the pointer to the component still serving.
    if (Instance == this) {
        Instance = nullptr;
    }
}

void Localization::ReplaceWordList() {
    if (LangData) {
        StaticWordList =
            std::shared_ptr<const std::vector<LanguageTexts>>(LangData, &LangData->WordList);
    }
}

std::string Localization::operator[](std::string_view name) const {
    // Tries again here in case LangData was still null at Awake.
    TakeWordList();
    return Lookup(StaticWordList.get(), engine::Application::GetSystemLanguage(), name);
}

std::string Localization::Lookup(const std::vector<LanguageTexts>* lists,
                                 engine::SystemLanguage language, std::string_view name) {
    if (lists == nullptr) {
        return std::string(name);
    }
    const LanguageTexts* chosen = nullptr;
    for (const LanguageTexts& texts : *lists) {
        if (texts.Language == language) {
            chosen = &texts;
            break;
        }
    }
    if (chosen == nullptr) {
        for (const LanguageTexts& texts : *lists) {
            if (texts.Language == engine::SystemLanguage::English) {
                chosen = &texts;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return std::string(name);
    }
    // A name absent from the chosen list is not looked up in English as well.
    for (const NamedText& entry : chosen->Dictionary) {
        if (entry.Name == name) {
            return entry.Text.empty() ? std::string(name) : entry.Text;
        }
    }
    return std::string(name);
}

std::string Localize(std::string_view name) {
    return Localization::Instance ? (*Localization::Instance)[name] : std::string(name);
}
