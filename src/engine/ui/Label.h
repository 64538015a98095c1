#pragma once

// A text label: UTF-8 text (Latin, Cyrillic and whatever else the font has) in its
// rectangle, with explicit line breaks, optional word wrapping, nine alignments and
// the colour tags <color=#RRGGBB>...</color>. It does not catch the pointer unless
// RaycastTarget is set.

#include <memory>
#include <string>

#include "engine/ui/Font.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/TextLayout.h"

namespace engine::ui {

class Label : public Graphic {
public:
    Label() { RaycastTarget = false; }

    const std::string& Text() const { return _text; }
    void SetText(std::string text) { _text = std::move(text); }

    float FontSize = 36.0f;  // reference pixels
    TextAnchor Alignment = TextAnchor::MiddleCenter;
    bool RichText = true;
    bool WordWrap = false;
    float LineSpacing = 1.0f;
    std::shared_ptr<Font> TextFont;  // null: Font::Default()

    // An outline of this width (reference pixels) around every glyph, drawn under the
    // text, so that it reads over any background. 0: none.
    float OutlineWidth = 0.0f;
    ui::Color OutlineColor{0.0f, 0.0f, 0.0f, 0.85f};

    // A caret at the end of the text (input fields turn it on while focused).
    bool ShowCaret = false;

    // The laid-out text at the element's current size and canvas scale (in pixels).
    const TextLayoutResult& Layout();
    // Width and height the text needs, in reference pixels.
    Vec2 PreferredSize();

    void Populate(DrawContext& draw, const Affine2D& toScreen) override;

private:
    std::string _text;
    TextLayoutResult _layout;
    // What _layout was made from.
    std::string _laidText;
    TextSettings _laidSettings;
    bool _laidRich = false;
    ui::Color _laidColor;
    const Font* _laidFont = nullptr;
    bool _hasLayout = false;
};

}  // namespace engine::ui
