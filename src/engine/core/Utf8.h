#pragma once

// UTF-8 sequences, checked as the standard defines them.

#include <cstddef>
#include <string_view>

namespace engine {

// The length of the valid UTF-8 sequence at the start of `t`, or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view t);

// The code point of one valid sequence (as Utf8SequenceLength measured it).
char32_t Utf8CodePoint(std::string_view sequence);

}  // namespace engine
