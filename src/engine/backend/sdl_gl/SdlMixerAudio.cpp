#include "engine/backend/sdl_gl/SdlMixerAudio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/Log.h"

namespace engine {

namespace {

constexpr int kMaxChannels = 256;
// Conversions larger than this are dropped once nothing plays them.
constexpr std::size_t kKeepConvertedBytes = 1 << 20;

// A clip converted to the device's format. Mix_Chunk does not own the buffer it
// was made from, so both live here and go together.
struct Chunk {
    std::vector<Uint8> Buffer;
    Mix_Chunk* Mix = nullptr;
    // Members are destroyed after the destructor body, so the mixer lets go of the chunk while its
    // samples in Buffer still exist.
    ~Chunk() {
        if (Mix) {
            Mix_FreeChunk(Mix);
        }
    }
};

// MIX_MAX_VOLUME is 128, so 0.5 gives 64. The clamp also keeps negative values out, which
// Mix_Volume takes as a query and not as a level.
int ToMixVolume(float level) {
    return static_cast<int>(std::lround(std::clamp(level, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}

}  // namespace

struct SdlMixerAudio::Impl {
    bool Open = false;
    int DeviceRate = 0;
    Uint16 DeviceFormat = 0;
    int DeviceChannels = 0;

    struct CacheEntry {
        std::weak_ptr<const AudioClip> Clip;
        std::shared_ptr<Chunk> Converted;
    };
    std::unordered_map<const AudioClip*, CacheEntry> Cache;

    struct Voice {
        int Channel = -1;
        std::shared_ptr<Chunk> Converted;  // kept until the channel no longer plays it
    };
    std::unordered_map<VoiceId, Voice> Voices;
    std::vector<VoiceId> ChannelOwner;  // voice on each mixer channel, 0 for none
    VoiceId Next = 0;

    std::shared_ptr<Chunk> Convert(const AudioClipPtr& clip) {
        auto it = Cache.find(clip.get());
        if (it != Cache.end() && it->second.Clip.lock() == clip) {
            return it->second.Converted;
        }
        const bool pcm16 = clip->IsPcm16();
        if (pcm16 && DeviceFormat == AUDIO_S16SYS && clip->SampleRate() == DeviceRate &&
            (clip->Channels() == DeviceChannels ||
             (clip->Channels() == 1 && DeviceChannels == 2))) {
            return Keep(clip, CopyPcm16(*clip));
        }
        SDL_AudioStream* stream = SDL_NewAudioStream(
            pcm16 ? AUDIO_S16SYS : AUDIO_F32SYS, static_cast<Uint8>(clip->Channels()),
            clip->SampleRate(), DeviceFormat, static_cast<Uint8>(DeviceChannels), DeviceRate);
        if (!stream) {
            Log::Error("Audio: cannot convert clip {}: {}", clip->Name(), SDL_GetError());
            return nullptr;
        }
        // Fed and drained a block at a time, so that converting a minute of music
        // needs no more than the converted chunk and a block in flight.
        const auto* bytes = pcm16 ? reinterpret_cast<const Uint8*>(clip->Pcm16().data())
                                  : reinterpret_cast<const Uint8*>(clip->Samples().data());
        const std::size_t total = pcm16 ? clip->Pcm16().size() * sizeof(std::int16_t)
                                        : clip->Samples().size() * sizeof(float);
        const std::size_t frameBytes = (pcm16 ? sizeof(std::int16_t) : sizeof(float)) *
                                       static_cast<std::size_t>(clip->Channels());
        const std::size_t block = frameBytes * 16384;
        auto chunk = std::make_shared<Chunk>();
        const double outPerIn = double(DeviceRate) * DeviceChannels *
                                SDL_AUDIO_BITSIZE(DeviceFormat) /
                                (double(clip->SampleRate()) * double(frameBytes) * 8.0);
        chunk->Buffer.reserve(static_cast<std::size_t>(double(total) * outPerIn) + 4096);
        const auto drain = [&] {
            for (int available = SDL_AudioStreamAvailable(stream); available > 0;
                 available = SDL_AudioStreamAvailable(stream)) {
                const std::size_t at = chunk->Buffer.size();
                chunk->Buffer.resize(at + static_cast<std::size_t>(available));
                const int got = SDL_AudioStreamGet(stream, chunk->Buffer.data() + at, available);
                chunk->Buffer.resize(at + static_cast<std::size_t>(std::max(got, 0)));
                if (got <= 0) {
                    break;
                }
            }
        };
        bool ok = true;
        for (std::size_t at = 0; at < total && ok; at += block) {
            const std::size_t n = std::min(block, total - at);
            ok = SDL_AudioStreamPut(stream, bytes + at, static_cast<int>(n)) == 0;
            drain();
        }
        ok = ok && SDL_AudioStreamFlush(stream) == 0;
        drain();
        SDL_FreeAudioStream(stream);
        if (!ok) {
            Log::Error("Audio: cannot convert clip {}: {}", clip->Name(), SDL_GetError());
            return nullptr;
        }
        return Keep(clip, std::move(chunk));
    }

    // A 16-bit clip at the device's rate and in its sample format: the samples as they
    // are, a mono one copied to each of the device's two channels. A minute of music
    // takes a few milliseconds this way, against some 30 ms through the converter
    // (which works in floats and may move a sample by one step).
    std::shared_ptr<Chunk> CopyPcm16(const AudioClip& clip) const {
        const std::vector<std::int16_t>& in = clip.Pcm16();
        auto chunk = std::make_shared<Chunk>();
        const std::size_t copies = clip.Channels() == DeviceChannels ? 1 : 2;
        chunk->Buffer.resize(in.size() * copies * sizeof(std::int16_t));
        auto* out = reinterpret_cast<std::int16_t*>(chunk->Buffer.data());
        if (copies == 1) {
            std::copy(in.begin(), in.end(), out);
        } else {
            for (std::size_t i = 0; i < in.size(); ++i) {
                out[2 * i] = in[i];
                out[2 * i + 1] = in[i];
            }
        }
        return chunk;
    }

    // Makes the mixer's chunk over the converted samples and caches both.
    std::shared_ptr<Chunk> Keep(const AudioClipPtr& clip, std::shared_ptr<Chunk> chunk) {
        if (chunk->Buffer.empty()) {
            return nullptr;
        }
        chunk->Mix =
            Mix_QuickLoad_RAW(chunk->Buffer.data(), static_cast<Uint32>(chunk->Buffer.size()));
        if (!chunk->Mix) {
            Log::Error("Audio: cannot load clip {}: {}", clip->Name(), Mix_GetError());
            return nullptr;
        }
        Cache[clip.get()] = {clip, chunk};
        return chunk;
    }

    // Drops voices whose channel has finished, cached conversions of clips nobody holds
    // any more, and those of long clips that no voice plays: a music loop in the
    // device's format is over 10 MB, and the menu and the battle loops never play
    // together (converting one again takes a few milliseconds).
    void Collect() {
        for (auto it = Voices.begin(); it != Voices.end();) {
            if (Mix_Playing(it->second.Channel) == 0) {
                ChannelOwner[static_cast<std::size_t>(it->second.Channel)] = 0;
                it = Voices.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(Cache, [](const auto& kv) {
            const CacheEntry& e = kv.second;
            return e.Clip.expired() || (e.Converted.use_count() == 1 &&
                                        e.Converted->Buffer.size() > kKeepConvertedBytes);
        });
    }

    // Relies on Collect having run, since a finished channel that still has an owner is passed
    // over. With none free it doubles the channels up to kMaxChannels: 16 become 32 and the result
    // is 16, the first new index. At 256 it returns -1.
    int FreeChannel() {
        for (std::size_t ch = 0; ch < ChannelOwner.size(); ++ch) {
            if (ChannelOwner[ch] == 0 && Mix_Playing(static_cast<int>(ch)) == 0) {
                return static_cast<int>(ch);
            }
        }
        const int have = static_cast<int>(ChannelOwner.size());
        if (have >= kMaxChannels) {
            return -1;
        }
        const int want = std::min(kMaxChannels, have * 2);
        Mix_AllocateChannels(want);
        ChannelOwner.resize(static_cast<std::size_t>(want), 0);
        return have;
    }

    static void Apply(int channel, float volume, float gain, float pan) {
        Mix_Volume(channel, ToMixVolume(volume * gain));
        float left = 1.0f;
        float right = 1.0f;
        PanToChannels(pan, left, right);
        Mix_SetPanning(channel, static_cast<Uint8>(std::lround(left * 255.0f)),
                       static_cast<Uint8>(std::lround(right * 255.0f)));
    }
};

SdlMixerAudio::SdlMixerAudio() : SdlMixerAudio(Settings{}) {}

SdlMixerAudio::SdlMixerAudio(const Settings& settings) : _impl(std::make_unique<Impl>()) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Log::Error("Audio unavailable: {}", SDL_GetError());
        return;
    }
    if (Mix_OpenAudio(settings.Frequency, AUDIO_S16SYS, 2, settings.BufferFrames) != 0) {
        Log::Error("Audio unavailable: {}", Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    int frequency = 0;
    Uint16 format = 0;
    int channels = 0;
    // The device may have been opened with other values than requested, so Convert works with what
    // the mixer reports.
    Mix_QuerySpec(&frequency, &format, &channels);
    _impl->DeviceRate = frequency;
    _impl->DeviceFormat = format;
    _impl->DeviceChannels = channels;
    const int mixChannels = std::clamp(settings.Channels, 1, kMaxChannels);
    Mix_AllocateChannels(mixChannels);
    _impl->ChannelOwner.assign(static_cast<std::size_t>(mixChannels), 0);
    _impl->Open = true;
    Log::Info("Audio: {} Hz, {} channels, driver {}", frequency, channels,
              SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?");
}

SdlMixerAudio::~SdlMixerAudio() {
    if (!_impl->Open) {
        return;
    }
    // Halting comes first so that no channel reads a chunk being freed, and the chunks go before
    // Mix_CloseAudio, while the mixer still exists.
    Mix_HaltChannel(-1);
    _impl->Voices.clear();
    _impl->Cache.clear();
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlMixerAudio::IsOpen() const {
    return _impl->Open;
}

VoiceId SdlMixerAudio::Play(const PlayRequest& request) {
    if (!_impl->Open || !request.Clip || request.Clip->Frames() == 0) {
        return 0;
    }
    _impl->Collect();
    std::shared_ptr<Chunk> chunk = _impl->Convert(request.Clip);
    if (!chunk) {
        return 0;
    }
    const int channel = _impl->FreeChannel();
    if (channel < 0) {
        return 0;  // every channel busy: this sound is dropped
    }
    // Level and pan are set before the channel starts, so no sample is heard louder.
    Impl::Apply(channel, request.Volume, request.Gain, request.Pan);
    if (Mix_PlayChannel(channel, chunk->Mix, request.Loop ? -1 : 0) < 0) {
        Log::Error("Audio: cannot play {}: {}", request.Clip->Name(), Mix_GetError());
        return 0;
    }
    // Counting starts at 1, which keeps 0 free to mean no voice, both as a result and in
    // ChannelOwner. Registering follows a successful start, so a failed one leaves the channel
    // unowned.
    const VoiceId id = ++_impl->Next;
    _impl->ChannelOwner[static_cast<std::size_t>(channel)] = id;
    _impl->Voices[id] = {channel, std::move(chunk)};
    return id;
}

// An id that was stopped or collected is not found and nothing happens, so a channel since given
// to another voice is left alone.
void SdlMixerAudio::SetVoice(VoiceId voice, float volume, float gain, float pan) {
    auto it = _impl->Voices.find(voice);
    if (it != _impl->Voices.end()) {
        Impl::Apply(it->second.Channel, volume, gain, pan);
    }
}

void SdlMixerAudio::Stop(VoiceId voice) {
    auto it = _impl->Voices.find(voice);
    if (it == _impl->Voices.end()) {
        return;
    }
    Mix_HaltChannel(it->second.Channel);
    _impl->ChannelOwner[static_cast<std::size_t>(it->second.Channel)] = 0;
    _impl->Voices.erase(it);
}

// Also cleans up: when the channel is done, it is freed for reuse and the voice is forgotten.
bool SdlMixerAudio::IsPlaying(VoiceId voice) {
    auto it = _impl->Voices.find(voice);
    if (it == _impl->Voices.end()) {
        return false;
    }
    if (Mix_Playing(it->second.Channel) != 0) {
        return true;
    }
    _impl->ChannelOwner[static_cast<std::size_t>(it->second.Channel)] = 0;
    _impl->Voices.erase(it);
    return false;
}

void SdlMixerAudio::SetPaused(bool paused) {
    if (paused) {
        Mix_Pause(-1);
    } else {
        Mix_Resume(-1);
    }
}

std::size_t SdlMixerAudio::ConvertedBytes() const {
    std::size_t bytes = 0;
    for (const auto& [clip, entry] : _impl->Cache) {
        bytes += entry.Converted ? entry.Converted->Buffer.size() : 0;
    }
    return bytes;
}

// Counts registered voices; one that has finished is included until Play, Stop or IsPlaying
// removes it.
std::size_t SdlMixerAudio::ActiveVoices() const {
    return _impl->Voices.size();
}

}  // namespace engine
