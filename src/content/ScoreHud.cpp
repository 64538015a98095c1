#include "content/ScoreHud.h"

#include <cmath>

#include <spdlog/fmt/fmt.h>

#include "controller/MainGame.h"
#include "engine/ui/Widgets.h"
#include "scores/SaveData.h"

namespace content {

void ScoreHud::Update() {
    if (!Game || !Text) {
        return;
    }
    const auto score = static_cast<long long>(std::floor(Game->Score()));
    const auto best = static_cast<long long>(std::floor(SaveData::BestScore()));
    if (score == _shownScore && best == _shownBest) {
        return;
    }
    _shownScore = score;
    _shownBest = best;
    Text->SetText(fmt::format("Score <color=#FFE680>{0}</color>    Best <color=#9FD8FF>{1}</color>",
                              score, best));
}

ScoreHud* BuildScoreHud(engine::GameObject* canvas, MainGame* game) {
    engine::ui::Label* label =
        engine::ui::CreateLabel(canvas, "Score", "", 44.0f, engine::Vec2(900.0f, 70.0f));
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
