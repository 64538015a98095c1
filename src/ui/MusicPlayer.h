#pragma once

// Menu and game music on the audio source of its object: menu clip, game clip or
// silent. Asking for the clip that already plays keeps it playing from where it is.
// The source's loudness follows the music switch through a SettingsApply of type
// Music on the same object.

#include "engine/audio/AudioClip.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine {
class AudioSource;
}

class MusicPlayer : public engine::Component {
public:
    engine::AudioClipPtr MenuMusic;
    engine::AudioClipPtr GameMusic;
    // The audio source on the same object, looked up at first use.
    engine::Ref<engine::AudioSource> AudioSource;

    void PlayMenu() { Play(MenuMusic); }
    void PlayGame() { Play(GameMusic); }
    void Stop() { Play(nullptr); }

private:
    void Play(const engine::AudioClipPtr& clip);
};
