#include "content/SoundClips.h"

#include <exception>

#include "content/sound/GameSounds.h"
#include "engine/core/Jobs.h"

namespace content {

namespace {

engine::AudioClipPtr ToClip(const sound::SoundBuffer& buffer) {
    return engine::AudioClip::FromFloat(buffer.Name, buffer.Samples, 1, buffer.SampleRate);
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
// where there are no threads, on the caller's thread when it asks for the result.
class BufferJob {
public:
    explicit BufferJob(sound::SoundBuffer (*make)()) {
        _handle = engine::RunTask([this, make] {
            try {
                _buffer = make();
            } catch (...) {
                _error = std::current_exception();
            }
        });
    }
    BufferJob(const BufferJob&) = delete;
    BufferJob& operator=(const BufferJob&) = delete;
    ~BufferJob() { _handle.Complete(); }

    const sound::SoundBuffer& Get() {
        _handle.Complete();
        if (_error) {
            std::rethrow_exception(_error);
        }
        return _buffer;
    }

private:
    sound::SoundBuffer _buffer;
    std::exception_ptr _error;
    engine::JobHandle _handle;
};

SoundClips Make() {
    // The music loops take the longest (over a minute each): they are rendered as jobs
    // while the effects are made here.
    BufferJob battle(&sound::MakeBattleMusic);
    BufferJob menu(&sound::MakeMenuMusic);
    BufferJob drive(&sound::MakeBattleDrive);
    SoundClips c;
    for (UnitKind kind :
         {UnitKind::Swordsman, UnitKind::Archer, UnitKind::Brute, UnitKind::Knight}) {
        c.Blows[static_cast<int>(kind)] = ToClips(sound::MakeBlowSounds(BlowOf(kind)));
    }
    c.Deaths = ToClips(sound::MakeDeathSounds());
    c.Rise = ToClips(sound::MakeRiseSounds());
    c.BattleMusic = ToClip(battle.Get());
    c.MenuMusic = ToClip(menu.Get());
    c.BattleDrive = ToClip(drive.Get());
    return c;
}

}  // namespace

const SoundClips& GameClips() {
    static const SoundClips clips = Make();
    return clips;
}

}  // namespace content
