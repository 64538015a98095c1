#pragma once

// The game's sound effects and music, synthesized in code. Every maker is a pure
// function: the same call gives the same samples in every run of the same build.
// All buffers are mono, 44100 Hz, floats in -1..1 (see SoundBuffer.h for 16-bit PCM
// and WAV forms).
//
// Names (SoundBuffer::Name, also the file names of `throng-tool sounds`):
//   blows       sword_clash_1..3  bow_release_1..3  brute_smash_1..3  heavy_hit_1..3
//   deaths      death_1..4
//   rise        rise_1..3
//   interface   ui_click  ui_toggle
//   music       music_menu  music_battle  music_battle_drive  (seamless loops)

#include <string_view>
#include <vector>

#include "content/sound/SoundBuffer.h"

namespace sound {

// The blow sound of each kind of attacker: played at the hit moment of its attack.
enum class BlowKind {
    SwordClash,  // sword fighter: metallic ring over a sharp transient
    BowRelease,  // archer: string twang and the whoosh of the arrow
    BruteSmash,  // brute's area smash: low thud and scattering debris
    HeavyHit,    // armoured heavy unit: three deep impacts with a metallic clank
};

constexpr int BlowVariations = 3;
constexpr int DeathVariations = 4;
constexpr int RiseVariations = 3;

// variation: 0 .. BlowVariations - 1 (taken modulo the count).
SoundBuffer MakeBlowSound(BlowKind kind, int variation);
std::vector<SoundBuffer> MakeBlowSounds(BlowKind kind);

// A short grunt-like falling burst and the thump of a body hitting the ground.
SoundBuffer MakeDeathSound(int variation);
std::vector<SoundBuffer> MakeDeathSounds();

// Bright rising bell arpeggios, for the squad growing.
SoundBuffer MakeRiseSound(int variation);
std::vector<SoundBuffer> MakeRiseSounds();

SoundBuffer MakeClickSound();   // a button press
SoundBuffer MakeToggleSound();  // a switch flipping

// Every effect above (no music), in the order of the list of names.
std::vector<SoundBuffer> MakeGameSounds();

// Seamless loops of a minute and more, in sections (intro, variations, bridge), so that
// the repeat is not heard as one: the sample after the last is the first. Each takes
// about half a second to make.
SoundBuffer MakeMenuMusic();
SoundBuffer MakeBattleMusic();
// A layer to play in step with the battle music (same length and form), faded in while
// the battle is fierce.
SoundBuffer MakeBattleDrive();
std::vector<SoundBuffer> MakeMusic();  // menu, battle, battle drive

// The effect or music loop of that name; throws std::invalid_argument for an unknown name.
SoundBuffer MakeSound(std::string_view name);

}  // namespace sound
