#include "content/SoundClips.h"

#include <exception>
#include <utility>

#include "content/sound/GameSounds.h"
#include "engine/core/Jobs.h"
#include "engine/platform/ProcessMemory.h"

namespace content {

namespace {

// Clips keep the 16-bit samples that the WAV files of `throng-tool sounds` hold, and that
// the 16-bit sound device would play anyway: half the memory of floats.
engine::AudioClipPtr ToClip(const sound::SoundBuffer& buffer) {
    return engine::AudioClip::Pcm16Clip(buffer.Name, sound::ToPcm16(buffer), 1, buffer.SampleRate);
}

struct MusicClips {
    engine::AudioClipPtr Battle, Menu, Drive;
};

// One loop after another: each needs some 40 MB while it is rendered (a minute of
// double-precision mix, its float form, the sections in flight), and only its 16-bit
// clip is kept. Each loop's sections are composed side by side on the engine's job pool.
MusicClips MakeMusicClips() {
    MusicClips music;
    music.Menu = ToClip(sound::MakeMenuMusic());
    music.Battle = ToClip(sound::MakeBattleMusic());
    music.Drive = ToClip(sound::MakeBattleDrive());
    return music;
}

std::vector<engine::AudioClipPtr> ToClips(const std::vector<sound::SoundBuffer>& buffers) {
    std::vector<engine::AudioClipPtr> clips;
    clips.reserve(buffers.size());
    for (const sound::SoundBuffer& b : buffers) {
        clips.push_back(ToClip(b));
    }
    return clips;
}

sound::BlowKind BlowOf(UnitKind kind) {
    switch (kind) {
        case UnitKind::Archer:
            return sound::BlowKind::BowRelease;
        case UnitKind::Brute:
            return sound::BlowKind::BruteSmash;
        case UnitKind::Knight:
            return sound::BlowKind::HeavyHit;
        case UnitKind::Swordsman:
            break;
    }
    return sound::BlowKind::SwordClash;
}

// Runs make() as a job of the engine's pool: on a worker while the caller goes on, or,
// where there are no threads, on the caller's thread when it asks for the result
// (nothing waits on a thread that cannot start).
template <class T>
class ResultJob {
public:
    explicit ResultJob(T (*make)()) {
        _handle = engine::RunTask([this, make] {
            try {
                _result = make();
            } catch (...) {
                _error = std::current_exception();
            }
        });
    }
    ResultJob(const ResultJob&) = delete;
    ResultJob& operator=(const ResultJob&) = delete;
    ~ResultJob() { _handle.Complete(); }

    T Take() {
        _handle.Complete();
        if (_error) {
            std::rethrow_exception(_error);
        }
        return std::move(_result);
    }

private:
    T _result{};
    std::exception_ptr _error;
    engine::JobHandle _handle;
};

SoundClips Make() {
    // The loops' buffers are tens of megabytes each: they go back to the system as soon
    // as they are freed.
    engine::ReturnLargeBlocksAtOnce();
    // The music loops take the longest (over a minute of sound each): they are rendered as
    // a job of the engine's pool while the effects are made here.
    ResultJob<MusicClips> music(&MakeMusicClips);
    SoundClips c;
    for (UnitKind kind :
         {UnitKind::Swordsman, UnitKind::Archer, UnitKind::Brute, UnitKind::Knight}) {
        c.Blows[static_cast<int>(kind)] = ToClips(sound::MakeBlowSounds(BlowOf(kind)));
    }
    c.Deaths = ToClips(sound::MakeDeathSounds());
    c.Rise = ToClips(sound::MakeRiseSounds());
    MusicClips loops = music.Take();
    c.BattleMusic = std::move(loops.Battle);
    c.MenuMusic = std::move(loops.Menu);
    c.BattleDrive = std::move(loops.Drive);
    // The renders' smaller transient buffers were freed on the threads' own allocator
    // arenas, which would keep them resident.
    engine::ReleaseFreeMemory();
    return c;
}

}  // namespace

const SoundClips& GameClips() {
    // The first call takes as long as the whole rendering; other threads that call meanwhile wait
    // for the same result.
    static const SoundClips clips = Make();
    return clips;
}

}  // namespace content
