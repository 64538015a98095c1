#pragma once

// What the game-scene tests share: the game's tuning asset, loaded once, and fresh
// preferences for each test (the saved values are process-wide).

#include <memory>

#include "engine/audio/AudioSource.h"
#include "engine/core/Preferences.h"
#include "engine/platform/AssetsDir.h"
#include "scores/SaveData.h"
#include "simulation/GameDataLoader.h"
#include "ui/TouchInput.h"

namespace scenetest {

inline std::shared_ptr<const sim::GameData> Asset() {
    static const auto data =
        std::make_shared<const sim::GameData>(sim::LoadGameData(engine::GameDataPath()));
    return data;
}

struct FreshPreferences {
    FreshPreferences() {
        engine::Preferences::SetStore(std::make_shared<engine::MemoryPreferenceStore>());
        SaveData::ResetCache();
        TouchInput::MoveInput = engine::Vec2(0.0f);
    }
    ~FreshPreferences() {
        SaveData::ResetCache();
        engine::SoundEffects::SetOn(true);
    }
};

}  // namespace scenetest
