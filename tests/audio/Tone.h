/*
 * Builds a clip of computed samples, so tests need no sound files.
 */
#pragma once

#include <cmath>
#include <vector>

#include "engine/audio/AudioClip.h"

// A mono sine tone.
inline engine::AudioClipPtr MakeTone(float frequency, float seconds, float amplitude = 0.5f,
                                     int rate = 22050) {
    // The cast drops a part sample: 0.05 s at 22050 Hz gives 1102 samples, not 1102.5.
    std::vector<float> s(static_cast<std::size_t>(seconds * static_cast<float>(rate)));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = amplitude * std::sin(2.0f * 3.14159265f * frequency * static_cast<float>(i) /
                                    static_cast<float>(rate));
    }
    return engine::AudioClip::FromFloat("tone", s, 1, rate);
}
