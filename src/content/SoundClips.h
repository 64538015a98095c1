#pragma once

// The synthesized sounds as audio clips, made once per process on first use.

#include <vector>

#include "content/UnitModels.h"
#include "engine/audio/AudioClip.h"

namespace content {

struct SoundClips {
    // The blow sounds of each unit kind, by UnitKind.
    std::vector<engine::AudioClipPtr> Blows[4];
    std::vector<engine::AudioClipPtr> Deaths;
    // The chime of the squad growing.
    std::vector<engine::AudioClipPtr> Rise;
    engine::AudioClipPtr BattleMusic;
    // Played in step with the battle music while the battle is fierce.
    engine::AudioClipPtr BattleDrive;
    engine::AudioClipPtr MenuMusic;

    const std::vector<engine::AudioClipPtr>& BlowsOf(UnitKind kind) const {
        return Blows[static_cast<int>(kind)];
    }
};

const SoundClips& GameClips();

}  // namespace content
