/*
 * A late update checks whether the battle music has started or stopped since the last one, starts
 * or stops the second loop to match, then steps the intensity toward TargetLevel and scales the
 * layer's volume by it. The loop keeps playing at volume 0, so a later fade-in is still in step.
 */
#include "content/MusicIntensity.h"

#include <algorithm>

#include "content/ArmyHud.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Time.h"

namespace content {

float MusicIntensity::TargetLevel(int fighting) {
    // For example, 23 fighting units give (23 - 6) / 34 = 0.5; 6 or fewer clamp to 0, and 40 or
    // more to 1.
    return std::clamp(
        (static_cast<float>(fighting) - QuietFighting) / (FullFighting - QuietFighting), 0.0f,
        1.0f);
}

void MusicIntensity::LateUpdate() {
    engine::AudioSource* music = Music.Get();
    engine::AudioSource* layer = Layer.Get();
    if (music == nullptr || layer == nullptr) {
        return;
    }
    // Without the last test an unset BattleClip would match a source that has no clip.
    const bool battle = music->IsPlaying() && music->Clip() == BattleClip && BattleClip;
    if (battle && !_battle) {
        // The music (re)started this frame: the layer starts with it, in step.
        layer->SetClip(LayerClip);
        layer->SetLoop(true);
        layer->SetVolume(0.0f);
        layer->Play();
        _level = 0.0f;
    } else if (!battle && _battle) {
        layer->Stop();
        _level = 0.0f;
    }
    _battle = battle;
    if (!battle) {
        return;
    }
    const ArmyHud* army = Army.Get();
    const float target = army != nullptr ? TargetLevel(army->Census().Fighting()) : 0.0f;
    const float dt = engine::Time::deltaTime();
    if (target > _level) {
        _level = std::min(target, _level + dt / FadeInSeconds);
    } else {
        _level = std::max(target, _level - dt / FadeOutSeconds);
    }
    layer->SetVolume(music->Volume() * LayerShare * _level);
}

}  // namespace content
