/*
 * Renders the game's sounds and music in code and keeps them as audio clips for the rest of the
 * run. Make starts the three loops on their own threads, builds the effects meanwhile on the
 * calling thread, then collects the loops; GameClips runs it on first use and hands out the same
 * set afterwards.
 */
#include "content/SoundClips.h"

#include <future>

#include "content/sound/GameSounds.h"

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

SoundClips Make() {
    // The two music loops take the longest (over a minute each): they are rendered on
    // threads of their own while the effects are made here.
    auto battle = std::async(std::launch::async, [] { return sound::MakeBattleMusic(); });
    auto menu = std::async(std::launch::async, [] { return sound::MakeMenuMusic(); });
    auto drive = std::async(std::launch::async, [] { return sound::MakeBattleDrive(); });
    SoundClips c;
    for (UnitKind kind :
         {UnitKind::Swordsman, UnitKind::Archer, UnitKind::Brute, UnitKind::Knight}) {
        // The enum value is the index into Blows, so a new kind needs a slot there and an entry in
        // this list.
        c.Blows[static_cast<int>(kind)] = ToClips(sound::MakeBlowSounds(BlowOf(kind)));
    }
    c.Deaths = ToClips(sound::MakeDeathSounds());
    c.Rise = ToClips(sound::MakeRiseSounds());
    // get() waits for its thread and rethrows what that thread threw.
    c.BattleMusic = ToClip(battle.get());
    c.MenuMusic = ToClip(menu.get());
    c.BattleDrive = ToClip(drive.get());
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
