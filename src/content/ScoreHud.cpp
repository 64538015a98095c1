/*
 * Shows the whole-number score and best in one label and shrinks the font where the line is wider
 * than the screen allows. BuildScoreHud makes the label and gives the component its references;
 * Update then reads the values but touches the label only when a number, the screen size or the
 * canvas scale has changed.
 */
#include "content/ScoreHud.h"

#include <cmath>

#include <spdlog/fmt/fmt.h>

#include "controller/MainGame.h"
#include "engine/core/Input.h"
#include "engine/ui/Widgets.h"
#include "scores/SaveData.h"

namespace content {

void ScoreHud::Update() {
    if (!Game || !Text) {
        return;
    }
    const auto score = static_cast<long long>(std::floor(Game->Score()));
    const auto best = static_cast<long long>(std::floor(SaveData::BestScore()));
    const int width = engine::Screen::Width(), height = engine::Screen::Height();
    const float scale = Text->Rect()->CanvasScale();  // as of the last layout
    // The scale is compared too, because it comes from the last layout: a fit made with an old
    // scale is redone once the layout gives a new one.
    if (score == _shownScore && best == _shownBest && width == _shownWidth &&
        height == _shownHeight && scale == _shownScale) {
        return;
    }
    _shownScale = scale;
    _shownScore = score;
    _shownBest = best;
    _shownWidth = width;
    _shownHeight = height;
    Text->SetText(fmt::format("Score <color=#FFE680>{0}</color>    Best <color=#9FD8FF>{1}</color>",
                              score, best));
    // On narrow (portrait) screens the line shrinks to fit between the side margins.
    Text->FontSize = FontSize;
    // The full size is set back first so that PreferredSize measures the unshrunk line. A width of
    // 1080 at scale 2.25 gives a room of 480 - 48 = 432; a line that needs 600 then gets 44 * 0.97
    // * 432 / 600, about 30.7.
    if (width > 0 && scale > 0.0f) {
        const float room = static_cast<float>(width) / scale - 2.0f * SideMargin;
        const float needed = Text->PreferredSize().x;
        if (needed > room && room > 0.0f) {
            // A little to spare: glyph sizes round to whole pixels.
            Text->FontSize = FontSize * 0.97f * room / needed;
        }
    }
}

ScoreHud* BuildScoreHud(engine::GameObject* canvas, MainGame* game) {
    engine::ui::Label* label = engine::ui::CreateLabel(canvas, "Score", "", ScoreHud::FontSize,
                                                       engine::Vec2(900.0f, 70.0f));
    label->Alignment = engine::ui::TextAnchor::UpperCenter;
    label->RaycastTarget = false;
    label->OutlineWidth = 3.0f;  // readable over light units and bright ground
    label->Rect()->Place(engine::Vec2(0.5f, 1.0f), engine::Vec2(0.5f, 1.0f),
                         engine::Vec2(0.0f, -24.0f), engine::Vec2(900.0f, 70.0f));
    auto* hud = label->Object()->AddComponent<ScoreHud>();
    hud->Game = game;
    hud->Text = label;
    return hud;
}

}  // namespace content
