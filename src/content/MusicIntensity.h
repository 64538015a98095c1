#pragma once

// The battle music's drive layer: a second loop of the same length and form as the
// battle music (war drums, claps, the ostinato an octave up), started in the same
// frame as the music so that the two stay in step, and faded in while many units
// fight. Its volume moves in slow linear ramps (no clicks), follows the music's own
// volume (so the music switch silences both) and falls to 0 while no battle music
// plays or no game runs.

#include "engine/audio/AudioClip.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine {
class AudioSource;
}

namespace content {

class ArmyHud;

class MusicIntensity : public engine::Component {
public:
    // Fighting units at which the layer starts to come in, and at which it is full.
    static constexpr float QuietFighting = 6.0f;
    static constexpr float FullFighting = 40.0f;
    // The layer's volume at full intensity, as a share of the music's.
    static constexpr float LayerShare = 0.85f;
    // Seconds for a full fade in, and out.
    static constexpr float FadeInSeconds = 1.5f;
    static constexpr float FadeOutSeconds = 3.0f;

    engine::Ref<engine::AudioSource> Music;  // plays the battle music (and others)
    engine::Ref<engine::AudioSource> Layer;  // plays the drive layer
    engine::AudioClipPtr BattleClip;
    engine::AudioClipPtr LayerClip;
    engine::Ref<ArmyHud> Army;  // counts the fighting units

    void LateUpdate() override;

    // The layer's intensity now, 0..1.
    float Level() const { return _level; }
    // The intensity the layer moves toward for a number of fighting units.
    static float TargetLevel(int fighting);

private:
    float _level = 0.0f;
    bool _battle = false;  // the battle music was playing at the last update
};

}  // namespace content
