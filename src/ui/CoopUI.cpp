#include "ui/CoopUI.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <fmt/format.h>

#include "controller/MainGame.h"
#include "engine/core/Log.h"
#include "engine/platform/Application.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Label.h"
#include "net/NetworkGame.h"
#include "net/RoomCoder.h"
#include "scores/SaveData.h"
#include "ui/GameUI.h"
#include "ui/UIShower.h"

namespace {

// Languages that write a decimal comma (the others write a point).
bool UsesDecimalComma(engine::SystemLanguage language) {
    using L = engine::SystemLanguage;
    // A language that is not listed falls to the default and gets the point.
    switch (language) {
        case L::Afrikaans:
        case L::Basque:
        case L::Belarusian:
        case L::Bulgarian:
        case L::Catalan:
        case L::Czech:
        case L::Danish:
        case L::Dutch:
        case L::Estonian:
        case L::Faroese:
        case L::Finnish:
        case L::French:
        case L::German:
        case L::Greek:
        case L::Hungarian:
        case L::Icelandic:
        case L::Indonesian:
        case L::Italian:
        case L::Kazakh:
        case L::Latvian:
        case L::Lithuanian:
        case L::Norwegian:
        case L::Polish:
        case L::Portuguese:
        case L::Romanian:
        case L::Russian:
        case L::SerboCroatian:
        case L::Slovak:
        case L::Slovenian:
        case L::Spanish:
        case L::Swedish:
        case L::Turkish:
        case L::Ukrainian:
        case L::Vietnamese:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The number is formatted with a point whatever the system locale is, and the point is then
// swapped where needed. With 2.96 the text is rounded to "3.0", which becomes "3,0" for German and
// stays "3.0" for English.
std::string CoopUI::CountdownText(float time, engine::SystemLanguage language) {
    std::string text = fmt::format("{:.1f}", time);
    if (UsesDecimalComma(language)) {
        std::replace(text.begin(), text.end(), '.', ',');
    }
    return text;
}

void CoopUI::Awake() {
    Subscribe();
}

void CoopUI::Start() {
    Subscribe();
}

// Called from Awake, Start and the lobby's entry points, because the client may be assigned after
// this component wakes. A repeated call for the same client returns early, so no event is handled
// twice.
void CoopUI::Subscribe() {
    net::NetworkGame* network = NetworkGame.Get();
    if (network == nullptr || _subscribedTo.Get() == network) {
        return;
    }
    _subscribedTo = network;
    _onRoom = network->OnRoom.Subscribe([this](std::string code) { NetworkGame_OnRoom(code); });
    _onCountdown = network->OnCountdown.Subscribe([this](float t) { NetworkGame_OnCountdown(t); });
    _onStart = network->OnStart.Subscribe([this] { NetworkGame_OnStart(); });
    _onEnd = network->OnEnd.Subscribe([this](net::EndPacket p) { NetworkGame_OnEnd(p); });
}

// Unsubscribes from the client remembered in _subscribedTo, since the handles belong to that one
// and NetworkGame may since refer to another. The handlers capture a plain `this`, so they must
// not outlive the component.
void CoopUI::OnDestroy() {
    if (net::NetworkGame* network = _subscribedTo.Get()) {
        network->OnRoom.Unsubscribe(_onRoom);
        network->OnCountdown.Unsubscribe(_onCountdown);
        network->OnStart.Unsubscribe(_onStart);
        network->OnEnd.Unsubscribe(_onEnd);
    }
}

// None matches no entry of the table, so it hides all five panels. A panel that is not set in the
// scene is skipped, and the log then says "none" for it.
void CoopUI::ShowOnly(PanelKind panel) {
    const std::pair<PanelKind, UIShower*> panels[] = {
        {PanelKind::NewJoin, NewJoinPanel.Get()}, {PanelKind::RoomCode, RoomCodePanel.Get()},
        {PanelKind::Waiting, WaitingPanel.Get()}, {PanelKind::WrongKey, WrongKeyPanel.Get()},
        {PanelKind::Error, ErrorPanel.Get()},
    };
    if (ConnectingText) {
        ConnectingText->Hide();
    }
    const char* name = "none";
    for (const auto& [kind, shower] : panels) {
        if (shower) {
            shower->IsShow = kind == panel;
            if (kind == panel) {
                name = shower->Object()->Name().c_str();
            }
        }
    }
    // The flags above are set on each call, but the log line is written only on a change: a
    // countdown that reports ten times logs its panel once.
    if (panel != _panel) {
        _panel = panel;
        engine::Log::Info("Lobby: {0}", name);
    }
}

void CoopUI::Show() {
    Subscribe();
    ShowOnly(PanelKind::NewJoin);
}

// An empty code asks the controller for a new room; JoinClick uses the same call with the typed
// code.
void CoopUI::CreateClick() {
    Subscribe();
    ShowOnly(PanelKind::None);
    if (MainGame) {
        MainGame->StartCoop("");
    }
    if (ConnectingText) {
        ConnectingText->Show();
    }
}

void CoopUI::JoinClick() {
    Subscribe();
    ShowOnly(PanelKind::None);
    const std::string t = RoomCodeInput ? RoomCodeInput->Text() : std::string();
    // The decoded number is dropped: what counts here is whether decoding throws, so a malformed
    // code is refused before any connection is tried.
    try {
        (void)net::RoomCoder::GetInt(t);
    } catch (const std::exception&) {
        ShowOnly(PanelKind::WrongKey);
        return;
    }
    // all_of is true for an empty text as well, so both "" and "   " are refused here. Without
    // this an empty input would reach StartCoop as "" and act like CreateClick. The unsigned char
    // parameter keeps isspace defined for bytes above 127.
    const bool blank =
        std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    if (blank) {
        ShowOnly(PanelKind::WrongKey);
        return;
    }
    if (MainGame) {
        MainGame->StartCoop(t);
    }
    if (ConnectingText) {
        ConnectingText->Show();
    }
}

// Changes no panel itself; the screen follows when the client reports the end to
// NetworkGame_OnEnd.
void CoopUI::CancelClick() {
    if (NetworkGame) {
        NetworkGame->Leave();
    }
}

void CoopUI::RetryClick() {
    // A code that named no room leaves the co-op world made for it: dropped here.
    if (MainGame && MainGame->Coop) {
        MainGame->ResetGame();
    }
    ShowOnly(PanelKind::NewJoin);
}

void CoopUI::CopyClick() {
    if (RoomCodeText && !RoomCodeText->Text().empty()) {
        engine::Application::SetClipboardText(RoomCodeText->Text());
    }
}

// GameUI::HideAll hides the panels without touching _panel, so _panel still tells which failure
// was on screen, and ShowOnly can put it back.
void CoopUI::ShowEndAgain() {
    if (_panel == PanelKind::WrongKey || _panel == PanelKind::Error) {
        ShowOnly(_panel);
    }
}

void CoopUI::NetworkGame_OnRoom(const std::string& code) {
    ShowOnly(PanelKind::RoomCode);
    if (RoomCodeText) {
        RoomCodeText->SetText(code);
    }
}

void CoopUI::NetworkGame_OnCountdown(float time) {
    ShowOnly(PanelKind::Waiting);
    if (StartTimeText) {
        StartTimeText->SetText(CountdownText(time, SaveData::Language()));
    }
}

void CoopUI::NetworkGame_OnStart() {
    ShowOnly(PanelKind::None);
    if (GameUI) {
        GameUI->CoopGameStarted();
    }
}

void CoopUI::NetworkGame_OnEnd(const net::EndPacket& obj) {
    switch (obj.EndReason) {
        case net::EndReason::PlayerLeftOrDead: {
            // The relay ended a battle that was on here: the partner left, lost or
            // dropped out, and the player is told so over the menu.
            const bool partnerGone = NetworkGame && !NetworkGame->EndedHere() && MainGame &&
                                     MainGame->Coop && MainGame->GameStarted();
            // Every panel hidden, the game reset, the menu back; a game that was played
            // is reported ended as a lost solo game is.
            if (GameUI) {
                GameUI->CoopGameEnded();
            }
            if (partnerGone && PartnerLeftText) {
                engine::Log::Info("Lobby: {0}", PartnerLeftText->Object()->Name());
                PartnerLeftText->Show();
                StartRoutine(HidePartnerLeft());
            }
            break;
        }
        case net::EndReason::NoRoom:
            ShowOnly(PanelKind::WrongKey);
            if (GameUI) {
                GameUI->LobbyErrorShown();
            }
            break;
        case net::EndReason::Error:
            ShowOnly(PanelKind::Error);
            if (GameUI) {
                GameUI->LobbyErrorShown();
            }
            break;
        default:
            break;
    }
}

engine::Routine CoopUI::HidePartnerLeft() {
    co_await engine::Seconds{PartnerLeftSeconds};
    if (PartnerLeftText) {
        PartnerLeftText->Hide();
    }
}
