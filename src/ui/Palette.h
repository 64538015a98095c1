#pragma once

// The screens' shared colours: plates behind texts and panels, the common button, the
// button that starts something, a quiet one, and the gold of headings and highlights.

#include "engine/ui/Color.h"

namespace palette {

inline constexpr engine::ui::Color kPlate = engine::ui::Rgb(0x111827, 0.86f);
inline constexpr engine::ui::Color kButton = engine::ui::Rgb(0x2F6FD6);
inline constexpr engine::ui::Color kGreen = engine::ui::Rgb(0x1E9E5A);
inline constexpr engine::ui::Color kGrey = engine::ui::Rgb(0x6B7280);
inline constexpr engine::ui::Color kGold = engine::ui::Rgb(0xF2C240);

}  // namespace palette
