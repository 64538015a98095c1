#pragma once

// Watching a recorded game: the game controller plays the replay through the real
// presentation (camera, visuals, sounds) while this component runs its ticks and shows
// a bar at the bottom of the screen with the progress, the time, a pause button and a
// speed button (1x, 2x, 4x: ticks per rendered frame). The back key or the close
// button ends it (OnClose). The world ticks at the end of the frame, where a game's
// own tick would.

#include <functional>
#include <memory>
#include <string>

#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/core/Routine.h"

class MainGame;
class GameUI;
namespace sim {
struct ReplayFile;
}
namespace engine::ui {
class Image;
class Label;
}  // namespace engine::ui

class ReplayViewer : public engine::Component {
public:
    engine::Ref<MainGame> Game;
    // The screen flow, whose panels are hidden while a replay shows; optional.
    engine::Ref<GameUI> Ui;
    // Called once when the viewer is closed (back key or close button).
    std::function<void()> OnClose;
    // Watched from the first frame on (after the screen flow has started), then cleared.
    std::shared_ptr<const sim::ReplayFile> PlayOnStart;

    // Starts watching `replay`; false when the game controller refuses it (another
    // tuning asset: the reason is logged and shown).
    bool Play(std::shared_ptr<const sim::ReplayFile> replay);
    void PauseClick();
    void SpeedClick();
    void CloseClick();

    bool Playing() const { return _playing; }
    bool Paused() const { return _paused; }
    int Speed() const { return _speed; }

    void Awake() override;
    void Update() override;

private:
    engine::Routine Ticks();
    void Refresh();

    engine::GameObject* _canvas = nullptr;
    engine::GameObject* _bar = nullptr;
    engine::Ref<engine::ui::Image> _fill;
    engine::Ref<engine::ui::Label> _time;
    engine::Ref<engine::ui::Label> _pauseLabel;
    engine::Ref<engine::ui::Label> _speedLabel;
    engine::Ref<engine::ui::Label> _message;
    bool _playing = false;
    bool _paused = false;
    int _speed = 1;
};
