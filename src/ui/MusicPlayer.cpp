/*
 * Switches one audio source between clips; a null clip leaves it stopped, and without a source the
 * call does nothing.
 */
#include "ui/MusicPlayer.h"

#include "engine/audio/AudioSource.h"

void MusicPlayer::Play(const engine::AudioClipPtr& clip) {
    if (!AudioSource) {
        AudioSource = GetComponent<engine::AudioSource>();
        if (!AudioSource) {
            return;
        }
    }
    if (AudioSource->Clip() == clip) {
        return;
    }
    AudioSource->Stop();
    AudioSource->SetClip(clip);
    if (clip) {
        AudioSource->Play();
    }
}
