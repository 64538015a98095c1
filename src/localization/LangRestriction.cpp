/*
 * Compares the language from SaveData with a list once, at Start, and deactivates the object if
 * the rule says so.
 */
#include "localization/LangRestriction.h"

#include <algorithm>

#include "scores/SaveData.h"

void LangRestriction::Start() {
    if (RestrictionType != ::RestrictionType::WhiteList &&
        RestrictionType != ::RestrictionType::BlackList) {
        return;
    }
    const engine::SystemLanguage language = SaveData::Language();
    const bool listed = std::find(Languages.begin(), Languages.end(), language) != Languages.end();
    // An empty black list hides nothing, because listed is then false.
    const bool hide = RestrictionType == ::RestrictionType::WhiteList ? !listed : listed;
    if (hide && Object() != nullptr) {
        Object()->SetActive(false);
    }
}
