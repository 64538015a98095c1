#pragma once

// Reinterprets the bits of one trivially copyable value as another type of the same size.
// std::bit_cast is missing from some standard libraries the game is built with (the
// browser build's among them); both compilers the project uses provide the builtin.

#include <type_traits>

namespace engine {

template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "BitCast needs types of the same size");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>,
                  "BitCast needs trivially copyable types");
    return __builtin_bit_cast(To, from);
}

}  // namespace engine
