#pragma once

// What a leaderboard name may hold, the same for the game and the score server: every
// character but the control characters (C0, DEL, C1) and the invisible ones that could
// hide or reorder what other rows show (zero-width characters and joiners, direction
// marks, embeddings, overrides and isolates, invisible operators, the byte-order mark,
// soft hyphens, fillers and tag characters), at most MaxPlayerNameCharacters code
// points. A byte that starts no well-formed UTF-8 character becomes U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t MaxPlayerNameCharacters = 32;

std::string KeptPlayerName(std::string_view utf8);
