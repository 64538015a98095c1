#pragma once

// Hides its object at scene start by the device's language: a white list hides it
// for every language not listed (an empty one for all), a black list for every
// language listed. It never shows the object again.

#include <vector>

#include "engine/core/Object.h"
#include "engine/platform/SystemLanguage.h"

enum class RestrictionType { None = -1, WhiteList = 0, BlackList = 1 };

class LangRestriction : public engine::Component {
public:
    // None (the default) leaves the object alone.
    ::RestrictionType RestrictionType = ::RestrictionType::None;
    std::vector<engine::SystemLanguage> Languages;

    void Start() override;
};
