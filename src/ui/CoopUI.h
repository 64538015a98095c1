#pragma once

// The co-op lobby: open a room and wait with its code shown, or type the code the
// other player passed on and join; then the countdown that the relay server sends,
// and the game screen once the first step arrives. It also says why an attempt
// failed: a code that is not accepted, or a connection error.
//
// Five panels, and every change of panels sets all five: the named one shown and the
// other four hidden, or all five hidden. The lobby keeps no state of its own; what is
// on screen follows the last click or client event.

#include <string>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"
#include "engine/core/Routine.h"
#include "engine/platform/SystemLanguage.h"
#include "net/Packets.h"

namespace net {
class NetworkGame;
}
namespace engine::ui {
class Label;
class InputField;
}  // namespace engine::ui
class GameUI;
class MainGame;
class UIShower;

class CoopUI : public engine::Component {
public:
    // ---- Set in the scene ----
    engine::Ref<net::NetworkGame> NetworkGame;
    engine::Ref<::GameUI> GameUI;
    engine::Ref<::MainGame> MainGame;
    engine::Ref<UIShower> NewJoinPanel;
    engine::Ref<UIShower> RoomCodePanel;
    engine::Ref<UIShower> WaitingPanel;
    engine::Ref<UIShower> WrongKeyPanel;
    engine::Ref<UIShower> ErrorPanel;
    engine::Ref<engine::ui::Label> StartTimeText;
    engine::Ref<engine::ui::InputField> RoomCodeInput;
    engine::Ref<engine::ui::InputField> RoomCodeText;
    // A "connecting" plate (with a way back) shown from Create or an accepted Join until
    // the relay's first answer or the player's cancel; not one of the five panels.
    engine::Ref<UIShower> ConnectingText;
    // A notice over the menu, for PartnerLeftSeconds, that the partner left (or lost
    // the connection): the reason a co-op game ended without a lost battle.
    engine::Ref<UIShower> PartnerLeftText;
    float PartnerLeftSeconds = 4.0f;

    // Opens the lobby on its first panel.
    void Show();
    void CreateClick();
    void JoinClick();
    void CancelClick();
    // From the wrong-code panel: back to the code field, the typed code kept (no video
    // before it, no trip through the menu).
    void RetryClick();
    // Puts the shown room code on the clipboard.
    void CopyClick();
    // Shows again the panel of an end that came while the game screen was up (an error
    // during play), after the pause menu hid it; nothing when no such panel is open.
    void ShowEndAgain();

    // `time` with one digit after the decimal separator of `language`: a comma in the
    // languages that write one (German, Russian, French, ...), a point in the others.
    static std::string CountdownText(float time, engine::SystemLanguage language);

    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    enum class PanelKind { None, NewJoin, RoomCode, Waiting, WrongKey, Error };
    void ShowOnly(PanelKind panel);
    void Subscribe();

    PanelKind _panel = PanelKind::None;  // the last panel shown (and named by "Lobby: ")

    void NetworkGame_OnRoom(const std::string& code);
    void NetworkGame_OnCountdown(float time);
    void NetworkGame_OnStart();
    void NetworkGame_OnEnd(const net::EndPacket& obj);
    engine::Routine HidePartnerLeft();

    engine::Ref<net::NetworkGame> _subscribedTo;
    engine::EventHandle _onRoom = 0;
    engine::EventHandle _onCountdown = 0;
    engine::EventHandle _onStart = 0;
    engine::EventHandle _onEnd = 0;
};
