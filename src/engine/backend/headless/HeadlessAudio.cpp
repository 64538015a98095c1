/*
 * Keeps two stores: a log of plays in order and a map of live voices. Play writes the same record
 * to both, while SetVoice, Stop and IsPlaying touch the map alone, so the log keeps the values
 * each play began with. No timer ends a voice; IsPlaying works that out from the game clock when
 * it is asked.
 */
#include "engine/backend/headless/HeadlessAudio.h"

#include "engine/core/Time.h"

namespace engine {

VoiceId HeadlessAudio::Play(const PlayRequest& request) {
    if (!request.Clip) {
        return 0;
    }
    PlayRecord record;
    // The first voice is 1, which leaves 0 to mean that nothing was started.
    record.Voice = ++_next;
    record.Clip = request.Clip;
    record.Volume = request.Volume;
    record.Gain = request.Gain;
    record.Pan = request.Pan;
    record.Loop = request.Loop;
    record.Positional = request.Positional;
    record.Position = request.Position;
    record.Time = Time::timeAsDouble();
    _plays.push_back(record);
    _voices[record.Voice] = record;
    return record.Voice;
}

void HeadlessAudio::SetVoice(VoiceId voice, float volume, float gain, float pan) {
    auto it = _voices.find(voice);
    if (it != _voices.end()) {
        it->second.Volume = volume;
        it->second.Gain = gain;
        it->second.Pan = pan;
    }
}

void HeadlessAudio::Stop(VoiceId voice) {
    _voices.erase(voice);
}

bool HeadlessAudio::IsPlaying(VoiceId voice) {
    auto it = _voices.find(voice);
    if (it == _voices.end()) {
        return false;
    }
    const PlayRecord& r = it->second;
    if (r.Loop || Time::timeAsDouble() - r.Time < r.Clip->Length()) {
        return true;
    }
    // A finished voice leaves the map here; until someone asks, Voice still returns it.
    _voices.erase(it);
    return false;
}

std::size_t HeadlessAudio::PlayCount(const AudioClipPtr& clip) const {
    std::size_t n = 0;
    for (const auto& p : _plays) {
        n += p.Clip == clip ? 1 : 0;
    }
    return n;
}

const HeadlessAudio::PlayRecord* HeadlessAudio::Voice(VoiceId voice) const {
    auto it = _voices.find(voice);
    return it == _voices.end() ? nullptr : &it->second;
}

void HeadlessAudio::Clear() {
    // Live voices and the voice counter carry on.
    _plays.clear();
}

}  // namespace engine
