#include "content/LobbyScreens.h"

#include <string>

#include "controller/MainGame.h"
#include "engine/ui/Widgets.h"
#include "localization/LocalizedText.h"
#include "scores/ScoreSystem.h"
#include "ui/CoopStateLog.h"
#include "ui/CoopUI.h"
#include "ui/Fit.h"
#include "ui/GameUI.h"
#include "ui/InputUI.h"
#include "ui/Palette.h"
#include "ui/UIShower.h"

namespace content {

using namespace engine;

namespace {

using namespace palette;

// Reference pixels (1080 to the screen's height), as the other screens.
constexpr float kWidth = 720.0f;  // widest a panel grows; narrower screens get less
// Row height and gap go into the offsets below, while the panel heights are plain numbers. After
// changing either, check that the last row still ends inside its panel.
constexpr float kRow = 92.0f;
constexpr float kGap = 14.0f;
constexpr float kFont = 40.0f;

// Copies another label's font size every frame, so that columns that the other one's
// FitText shrinks keep their rows side by side.
class SameFontSize : public Component {
public:
    Ref<ui::Label> Source;
    // Runs unconditionally each frame, so a size set on this label by other code lasts only until
    // the next late update. With no Source the label keeps its own size.
    void LateUpdate() override {
        auto* label = GetComponent<ui::Label>();
        if (label && Source) {
            label->FontSize = Source->FontSize;
        }
    }
};

// The name column also shows the loading, error and empty-board messages: while the
// place column is empty it spans the whole panel, wraps and is centred.
class NameColumn : public Component {
public:
    // The label whose text tells rows from a message; code that shows a message in the name column
    // has to leave this one empty.
    Ref<ui::Label> Places;
    // Fractions of the parent's width that the column takes while it shows rows; a message uses 0
    // to 1 instead.
    float Left = 0.0f;
    float Right = 1.0f;
    void LateUpdate() override {
        auto* label = GetComponent<ui::Label>();
        if (!label || !Places) {
            return;
        }
        const bool message = Places->Text().empty();
        const int state = message ? 1 : 0;
        // Layout is touched only when the state changes. The initial -1 equals neither state, so
        // the first pass with Places set lays the column out; a later change to Left or Right
        // shows only after the next switch.
        if (state == _state) {
            return;
        }
        _state = state;
        // Only the anchors change, so the column's height, top offset and side insets stay. With
        // Left 0.16 and Right 0.76, rows take the middle 60% of the panel and a message takes all
        // of it.
        label->Rect()->SetAnchors(Vec2(message ? 0.0f : Left, 1.0f),
                                  Vec2(message ? 1.0f : Right, 1.0f));
        label->WordWrap = message;
        label->Alignment = message ? ui::TextAnchor::UpperCenter : ui::TextAnchor::UpperLeft;
    }

private:
    int _state = -1;  // 1 message, 0 rows, -1 not laid out yet
};

// Adds a new FitText at each call, so call it once per label; Text() and Button() have already
// done so for theirs.
void Fit(ui::Label* label, float maxSize, float minSize = 16.0f) {
    auto* fit = label->Object()->AddComponent<FitText>();
    fit->MaxSize = maxSize;
    fit->MinSize = minSize;
    label->FontSize = maxSize;
}

// A label with a localized text; `wrap` breaks it into lines.
ui::Label* Text(GameObject* parent, const std::string& name, const std::string& text, float size,
                Vec2 position, Vec2 extent, bool wrap = true) {
    ui::Label* label = ui::CreateLabel(parent, name, text, size);
    // Anchored along the parent's top edge: position.y is negative to go down, and extent.x is the
    // total inset, not a width. An extent of 40 by 70 on a 720 wide panel gives a label 680 wide
    // and 70 high.
    label->Rect()->SetAnchors(Vec2(0.0f, 1.0f), Vec2(1.0f, 1.0f));
    label->Rect()->Pivot = Vec2(0.5f, 1.0f);
    label->Rect()->AnchoredPosition = position;
    label->Rect()->SizeDelta = Vec2(-extent.x, extent.y);  // inset on both sides
    label->WordWrap = wrap;
    // Labels filled at run time, such as StartTimeText, pass an empty string and get no
    // LocalizedText, since they have no key to look up.
    if (!text.empty()) {
        label->Object()->AddComponent<LocalizedText>(text);
    }
    Fit(label, size);
    return label;
}

// A plate that is at most kWidth wide, with 20 reference pixels left on each side.
ui::Image* Panel(GameObject* parent, const std::string& name, float height, float y = 0.0f) {
    ui::Image* plate =
        ui::CreateImage(parent, name, kPlate, ui::ImageType::Rounded, Vec2(kWidth, height));
    plate->CornerRadius = 22.0f;
    plate->RaycastTarget = true;  // presses on the plate stay on it
    plate->Rect()->Place(Vec2(0.5f), Vec2(0.5f), Vec2(0.0f, y), Vec2(kWidth, height));
    auto* width = plate->Object()->AddComponent<FitWidth>();
    width->MaxWidth = kWidth;
    width->Margin = 20.0f;
    return plate;
}

// A button across the panel's width from `left` to `right` (fractions), its top `y`
// below the panel's top. It grows and shrinks with its panel.
GameObject* Button(GameObject* panel, const std::string& name, const std::string& text, float left,
                   float right, float y, ui::Color color = kButton) {
    // The width of 200 is only a starting value; the anchors and SizeDelta below replace it.
    ui::Button* b = ui::CreateButton(panel, name, text, kFont, Vec2(200.0f, kRow));
    ui::RectTransform* r = b->Rect();
    r->SetAnchors(Vec2(left, 1.0f), Vec2(right, 1.0f));
    r->Pivot = Vec2(0.5f, 1.0f);
    // Outer edges kGap in from the panel's, kGap between two halves of a row.
    const bool half = left > 0.0f || right < 1.0f;
    // On a 720 wide panel, the left half is 360 - 21 = 339 wide and moved 3.5 right, covering 14
    // to 353; the right half covers 367 to 706. That leaves 14 at both edges and between them. The
    // shift assumes a row is split into at most two buttons.
    r->AnchoredPosition = Vec2(half ? (left == 0.0f ? 0.25f : -0.25f) * kGap : 0.0f, -y);
    r->SizeDelta = Vec2(half ? -1.5f * kGap : -2.0f * kGap, kRow);
    b->GetComponent<ui::Image>()->Color = color;
    b->GetComponent<ui::Image>()->CornerRadius = 20.0f;
    // Relies on CreateButton naming its text child "Label".
    auto* label = b->Object()->FindChild("Label")->GetComponent<ui::Label>();
    label->Rect()->Stretch(12.0f);
    label->Object()->AddComponent<LocalizedText>(text);
    Fit(label, kFont);
    return b->Object();
}

ui::InputField* Field(GameObject* panel, const std::string& name, const std::string& placeholder,
                      float y, float height, float font) {
    // Here y counts downwards from the panel's top, as in Button(), whereas Text() takes a
    // negative offset.
    ui::InputField* field = ui::CreateInputField(panel, name, placeholder, font);
    ui::RectTransform* r = field->Rect();
    r->SetAnchors(Vec2(0.0f, 1.0f), Vec2(1.0f, 1.0f));
    r->Pivot = Vec2(0.5f, 1.0f);
    r->AnchoredPosition = Vec2(0.0f, -y);
    r->SizeDelta = Vec2(-2.0f * kGap, height);
    // An empty placeholder means the field has no hint, so there is nothing to translate or to
    // shrink.
    if (!placeholder.empty()) {
        field->Placeholder->Object()->AddComponent<LocalizedText>(placeholder);
        Fit(field->Placeholder.Get(), font);
    }
    return field;
}

UIShower* Shower(GameObject* o) {
    return o->AddComponent<UIShower>(false);
}

::InputUI* BuildNameDialog(GameObject* canvas) {
    ui::Image* dim = ui::CreateImage(canvas, "NameDialog", ui::Rgb(0x000000, 0.55f));
    dim->Rect()->Stretch();
    dim->RaycastTarget = true;
    Shower(dim->Object());
    ui::Image* plate = Panel(dim->Object(), "NamePlate", 380.0f, 60.0f);
    plate->Color = ui::Rgb(0x1B2536, 0.97f);
    Text(plate->Object(), "Title", "enter_name", 48.0f, Vec2(0.0f, -20.0f), Vec2(40.0f, 70.0f));
    ui::InputField* field = Field(plate->Object(), "NameInput", "", 110.0f, 96.0f, 44.0f);
    field->CharacterLimit = static_cast<int>(ScoreSystem::MaxNameCharacters);
    GameObject* cancel =
        Button(plate->Object(), "NameCancelBtn", "cancel", 0.0f, 0.5f, 240.0f, kGrey);
    GameObject* send = Button(plate->Object(), "SendBtn", "send", 0.5f, 1.0f, 240.0f, kGreen);
    auto* input = dim->Object()->AddComponent<::InputUI>();
    input->_inputField = field;
    UIShower* shower = dim->Object()->GetComponent<UIShower>();
    input->_uIShower = shower;
    shower->Bind(send, [input] { input->SendClick(); });
    shower->Bind(cancel, [input] { input->CancelClick(); });
    // Return in the field confirms too.
    field->OnSubmit.Subscribe([input](const std::string&) {
        if (input->IsShown()) {
            input->SendClick();
        }
    });
    return input;
}

}  // namespace

::ScoreSystem* BuildLeaderboard(GameObject* canvas, GameUI* ui) {
    constexpr float kHeight = 960.0f;
    ui::Image* panel = Panel(canvas, "Leaderboard", kHeight);
    GameObject* p = panel->Object();
    ui::Label* title =
        Text(p, "Title", "leaderboard", 56.0f, Vec2(0.0f, -14.0f), Vec2(40.0f, 76.0f));
    title->Color = kGold;

    // Three columns of ten rows: place (right-aligned), name, score (right-aligned).
    constexpr float kTop = 100.0f;
    constexpr float kColumns = 480.0f;
    auto column = [&](const char* name, float left, float right, ui::TextAnchor align) {
        ui::Label* l = ui::CreateLabel(p, name, "", 34.0f);
        ui::RectTransform* r = l->Rect();
        r->SetAnchors(Vec2(left, 1.0f), Vec2(right, 1.0f));
        r->Pivot = Vec2(0.5f, 1.0f);
        r->AnchoredPosition = Vec2(0.0f, -kTop);
        r->SizeDelta = Vec2(-2.0f * 10.0f, kColumns);
        l->Alignment = align;
        l->FontSize = 34.0f;
        return l;
    };
    ui::Label* places = column("PlaceText", 0.0f, 0.16f, ui::TextAnchor::UpperRight);
    ui::Label* names = column("NameText", 0.16f, 0.76f, ui::TextAnchor::UpperLeft);
    ui::Label* scores = column("ScoreText", 0.76f, 1.0f, ui::TextAnchor::UpperRight);
    Fit(names, 34.0f, 12.0f);
    auto* nameColumn = names->Object()->AddComponent<NameColumn>();
    nameColumn->Places = places;
    nameColumn->Left = 0.16f;
    nameColumn->Right = 0.76f;
    for (ui::Label* l : {places, scores}) {
        l->Object()->AddComponent<SameFontSize>()->Source = names;
    }

    const float buttons = kTop + kColumns + 20.0f;
    GameObject* prev = Button(p, "PrevBtn", "prev", 0.0f, 0.5f, buttons);
    GameObject* next = Button(p, "NextBtn", "next", 0.5f, 1.0f, buttons);
    GameObject* user = Button(p, "UserBtn", "my_place", 0.0f, 0.5f, buttons + kRow + kGap);
    GameObject* name = Button(p, "NameBtn", "change_name", 0.5f, 1.0f, buttons + kRow + kGap);
    GameObject* back =
        Button(p, "ScoresBackBtn", "close", 0.0f, 1.0f, buttons + 2.0f * (kRow + kGap), kGrey);

    UIShower* shower = Shower(p);
    auto* system = p->AddComponent<::ScoreSystem>();
    system->PlaceText = places;
    system->NameText = names;
    system->ScoreText = scores;
    system->InputUI = BuildNameDialog(canvas);
    system->OnBack = [ui] {
        if (ui) {
            ui->ShowMainMenu();
        }
    };

    shower->Bind(prev, [system] { system->PrevClick(); });
    shower->Bind(next, [system] { system->NextClick(); });
    shower->Bind(user, [system] { system->UserClick(); });
    shower->Bind(name, [system] { system->NameClick(); });
    shower->Bind(back, [ui] { ui->ShowMainMenu(); });
    return system;
}

::CoopUI* BuildLobby(GameObject* canvas, GameUI* ui, MainGame* game) {
    ui::RectTransform* area = ui::CreateRect(canvas, "CoopLobby");
    area->Stretch();  // the panels size themselves to the screen
    GameObject* lobby = area->Object();
    auto* coop = lobby->AddComponent<::CoopUI>();
    coop->GameUI = ui;
    coop->MainGame = game;
    coop->NetworkGame = game ? game->NetworkGame : Ref<net::NetworkGame>();
    lobby->AddComponent<CoopStateLog>()->MainGame = game;

    auto cancel = [&](GameObject* panel, UIShower* shower, float y) {
        GameObject* b = Button(panel, "CancelBtn", "cancel", 0.0f, 1.0f, y, kGrey);
        shower->Bind(b, [coop] { coop->CancelClick(); });
    };

    // Open a room, or type a code and join.
    {
        ui::Image* panel = Panel(lobby, "NewJoinPanel", 560.0f);
        GameObject* p = panel->Object();
        ui::Label* title = Text(p, "Title", "coop", 56.0f, Vec2(0.0f, -14.0f), Vec2(40.0f, 76.0f));
        title->Color = kGold;
        UIShower* shower = Shower(p);
        GameObject* create = Button(p, "CreateBtn", "create", 0.0f, 1.0f, 110.0f, kGreen);
        ui::InputField* code =
            Field(p, "RoomCodeInput", "room_code", 110.0f + kRow + 3.0f * kGap, kRow, 44.0f);
        code->CharacterLimit = 16;
        GameObject* join =
            Button(p, "JoinBtn", "join", 0.0f, 1.0f, 110.0f + 2.0f * kRow + 4.0f * kGap);
        cancel(p, shower, 110.0f + 3.0f * kRow + 5.0f * kGap);
        shower->Bind(create, [coop] { coop->CreateClick(); });
        shower->Bind(join, [coop] { coop->JoinClick(); });
        code->OnSubmit.Subscribe([coop, shower](const std::string&) {
            if (shower->IsShow) {
                coop->JoinClick();
            }
        });
        coop->NewJoinPanel = shower;
        coop->RoomCodeInput = code;
    }
    // The code of the room this player opened, large, to pass on.
    {
        ui::Image* panel = Panel(lobby, "RoomCodePanel", 600.0f);
        GameObject* p = panel->Object();
        ui::Label* title =
            Text(p, "Title", "room_code", 48.0f, Vec2(0.0f, -14.0f), Vec2(40.0f, 70.0f));
        title->Color = kGold;
        UIShower* shower = Shower(p);
        ui::InputField* code = Field(p, "RoomCodeText", "", 96.0f, 130.0f, 84.0f);
        code->Interactable = false;  // shown, not edited
        code->DisabledColor = ui::Colors::White;
        code->TextComponent->Alignment = ui::TextAnchor::MiddleCenter;
        Fit(code->TextComponent.Get(), 84.0f, 30.0f);
        GameObject* copy = Button(p, "CopyBtn", "copy", 0.0f, 1.0f, 96.0f + 130.0f + kGap);
        Text(p, "Waiting", "waiting", 36.0f, Vec2(0.0f, -(96.0f + 130.0f + kRow + 3.0f * kGap)),
             Vec2(40.0f, 100.0f));
        cancel(p, shower, 600.0f - kRow - 2.0f * kGap);
        shower->Bind(copy, [coop] { coop->CopyClick(); });
        coop->RoomCodePanel = shower;
        coop->RoomCodeText = code;
    }
    // The countdown to the start.
    {
        ui::Image* panel = Panel(lobby, "WaitingPanel", 440.0f);
        GameObject* p = panel->Object();
        Text(p, "Title", "starts_in", 44.0f, Vec2(0.0f, -20.0f), Vec2(40.0f, 70.0f));
        UIShower* shower = Shower(p);
        ui::Label* time =
            Text(p, "StartTimeText", "", 130.0f, Vec2(0.0f, -100.0f), Vec2(40.0f, 170.0f), false);
        time->Color = kGold;
        cancel(p, shower, 440.0f - kRow - 2.0f * kGap);
        coop->WaitingPanel = shower;
        coop->StartTimeText = time;
    }
    // A code that was not accepted; a connection that failed.
    auto message = [&](const char* name, const char* text) {
        ui::Image* panel = Panel(lobby, name, 380.0f);
        GameObject* p = panel->Object();
        Text(p, "Text", text, 40.0f, Vec2(0.0f, -30.0f), Vec2(50.0f, 200.0f));
        UIShower* shower = Shower(p);
        cancel(p, shower, 380.0f - kRow - 2.0f * kGap);
        return shower;
    };
    {
        ui::Image* plate = Panel(lobby, "ConnectingText", 230.0f);
        Text(plate->Object(), "Text", "connecting", 44.0f, Vec2(0.0f, -20.0f), Vec2(40.0f, 80.0f));
        coop->ConnectingText = Shower(plate->Object());
        cancel(plate->Object(), coop->ConnectingText.Get(), 230.0f - kRow - 2.0f * kGap);
    }
    coop->WrongKeyPanel = message("WrongKeyPanel", "wrong_code");
    {
        // Back to the code field from the wrong code, above the panel's cancel.
        GameObject* p = coop->WrongKeyPanel->Object();
        auto* plate = p->GetComponent<ui::Image>();
        plate->Rect()->SizeDelta.y += kRow + kGap;
        GameObject* retry =
            Button(p, "RetryBtn", "try_again", 0.0f, 1.0f, 380.0f - kRow - 2.0f * kGap);
        p->FindChild("CancelBtn")->GetComponent<ui::RectTransform>()->AnchoredPosition.y -=
            kRow + kGap;
        coop->WrongKeyPanel->Bind(retry, [coop] { coop->RetryClick(); });
    }
    {
        // Why a co-op battle ended under the player: a notice at the foot of the menu
        // that takes no taps.
        ui::Image* plate = Panel(lobby, "PartnerLeftText", 140.0f);
        plate->RaycastTarget = false;
        plate->Rect()->SetAnchors(Vec2(0.5f, 0.0f), Vec2(0.5f, 0.0f));
        plate->Rect()->Pivot = Vec2(0.5f, 0.0f);
        plate->Rect()->AnchoredPosition = Vec2(0.0f, 40.0f);
        ui::Label* text = Text(plate->Object(), "Text", "player_left", 40.0f, Vec2(0.0f, -20.0f),
                               Vec2(40.0f, 100.0f));
        text->RaycastTarget = false;
        coop->PartnerLeftText = Shower(plate->Object());
    }
    coop->ErrorPanel = message("ErrorPanel", "coop_error");
    return coop;
}

}  // namespace content
