#include "content/Screens.h"

#include <string>

#include "content/LobbyScreens.h"
#include "controller/MainGame.h"
#include "engine/ui/Widgets.h"
#include "localization/LangRestriction.h"
#include "localization/LocalizedText.h"
#include "scores/ScoreSystem.h"
#include "ui/CoopUI.h"
#include "ui/Fit.h"
#include "ui/LogoMask.h"
#include "ui/MessageBox.h"
#include "ui/MusicPlayer.h"
#include "ui/Palette.h"
#include "ui/ResultsPanel.h"
#include "ui/SettingsUI.h"
#include "ui/UIShower.h"

namespace content {

using namespace engine;

namespace {

using namespace palette;

// Reference pixels (1080 to the screen's height). The menus are one column narrow
// enough for a portrait phone (486 reference pixels wide at 1080 x 2400).
constexpr float kColumn = 440.0f;
constexpr float kRow = 86.0f;
constexpr float kGap = 10.0f;
constexpr float kFont = 40.0f;

// The y of the menu column's rows from the screen's middle, top first.
float RowY(int row) {
    // Rows are 86 + 10 = 96 apart, so rows 0 to 3 lie at 130, 25, -71 and -167. The extra 9 below
    // row 0 makes room for the 114 high button that the main and pause menus put there.
    return 130.0f - static_cast<float>(row) * (kRow + kGap) - (row > 0 ? 9.0f : 0.0f);
}

// The name is the key of the text. Callers give the same string to the label as its first text, so
// a key shows until LocalizedText replaces it.
void Localize(ui::Label* label, const std::string& name) {
    label->Object()->AddComponent<LocalizedText>(name);
}

// Sets the label's own size as well, so this overrides the font size given when the label was
// created. Call it last, with the size that is really wanted.
void Fit(ui::Label* label, float maxSize, float minSize = 18.0f) {
    auto* fit = label->Object()->AddComponent<FitText>();
    fit->MaxSize = maxSize;
    fit->MinSize = minSize;
    label->FontSize = maxSize;
}

// The component sits on the object itself, so whatever is parented under that object appears and
// disappears with it. Add it once per object: later code finds it again with GetComponent.
UIShower* Shower(GameObject* o) {
    return o->AddComponent<UIShower>(false);
}

// A rounded button with a localized, outlined label; its UIShower starts hidden.
GameObject* MenuButton(GameObject* parent, const std::string& name, const std::string& text,
                       Vec2 anchor, Vec2 position, Vec2 size, ui::Color color = kButton,
                       bool ownShower = true) {
    // The caption is found by the child name "Label", which CreateButton has to keep using. The
    // new button's color and corners are then set on its own Image.
    ui::Button* b = ui::CreateButton(parent, name, text, kFont, size);
    b->Rect()->Place(anchor, position, size);
    b->GetComponent<ui::Image>()->Color = color;
    b->GetComponent<ui::Image>()->CornerRadius = 22.0f;
    auto* label = b->Object()->FindChild("Label")->GetComponent<ui::Label>();
    label->Rect()->Stretch(14.0f);
    Localize(label, text);
    // The 114 high main buttons get text of up to 54, the 86 high rows up to 40.
    Fit(label, size.y > 100.0f ? 54.0f : kFont);
    // Without a shower of its own the button has none for GetComponent to find; the caller must
    // pass Bind the shower of the object around it.
    if (ownShower) {
        Shower(b->Object());
    }
    return b->Object();
}

// Keeps a menu button in the column's next free row: one row up while the button above
// it is switched off (the community button is offered in a few languages only), so the
// column shows no gap.
class ColumnRow : public Component {
public:
    Ref<GameObject> Above;
    float Y = 0.0f;     // the row's y with the button above in place
    float Step = 0.0f;  // one row's height
    void LateUpdate() override {
        auto* rect = GetComponent<ui::RectTransform>();
        if (rect == nullptr) {
            return;
        }
        const bool aboveShown = Above && Above->ActiveSelf();
        const float y = aboveShown ? Y : Y + Step;
        if (rect->AnchoredPosition.y != y) {
            rect->AnchoredPosition.y = y;
        }
    }
};

// A translucent plate with a label on it, for text over the battle.
ui::Label* PlateLabel(GameObject* plate, const std::string& name, const std::string& text,
                      float font, ui::TextAnchor alignment = ui::TextAnchor::MiddleCenter) {
    // Labels take no presses, so text lying over the battle does not block input to what is below
    // it.
    ui::Label* label = ui::CreateLabel(plate, name, text, font);
    label->Rect()->Stretch(14.0f);
    label->Alignment = alignment;
    label->RaycastTarget = false;
    return label;
}

ui::Image* Plate(GameObject* parent, const std::string& name, Vec2 anchor, Vec2 pivot,
                 Vec2 position, Vec2 size) {
    // The color is a default that callers may replace afterwards. Position is measured from the
    // anchor to the pivot, so giving both the same top or corner point makes it a plain margin
    // from that edge.
    ui::Image* plate = ui::CreateImage(parent, name, kPlate, ui::ImageType::Rounded, size);
    plate->CornerRadius = 20.0f;
    plate->RaycastTarget = false;
    plate->Rect()->Place(anchor, pivot, position, size);
    return plate;
}

// A screen title in gold on a plate at the top of the column.
UIShower* Header(GameObject* canvas, const std::string& name, const std::string& text) {
    // The text is both the first caption and the localization key. The shower goes on the plate,
    // so the title follows it.
    ui::Image* plate = Plate(canvas, name, Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), Vec2(0.0f, -70.0f),
                             Vec2(kColumn, 120.0f));
    ui::Label* label = PlateLabel(plate->Object(), "Title", text, 64.0f);
    label->Color = kGold;
    Localize(label, text);
    Fit(label, 64.0f);
    return Shower(plate->Object());
}

UIShower* BuildMenuHeader(GameObject* canvas, GameUI* ui) {
    ui::Image* plate = Plate(canvas, "MenuHeader", Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f),
                             Vec2(0.0f, -50.0f), Vec2(kColumn, 230.0f));
    ui::Label* title = ui::CreateLabel(plate->Object(), "Title", "THRONG", 104.0f);
    title->Rect()->Place(Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), Vec2(0.0f, -12.0f),
                         Vec2(kColumn, 125.0f));
    title->Color = kGold;
    // The title starts at 96, not at the 104 it was created with, and may shrink to 40. It is a
    // name and has no localization key.
    Fit(title, 96.0f, 40.0f);
    ui::Label* bestName = ui::CreateLabel(plate->Object(), "BestLabel", "best", 38.0f);
    // The caption's right edge is 10 left of the middle and the number's left edge 10 right of it.
    // With 200 each they span -210 to 210, inside the 440 wide plate, and meet at the same gap
    // however long the number gets.
    bestName->Rect()->Place(Vec2(0.5f, 0.0f), Vec2(1.0f, 0.0f), Vec2(-10.0f, 22.0f),
                            Vec2(200.0f, 60.0f));
    bestName->Alignment = ui::TextAnchor::MiddleRight;
    bestName->Color = ui::Rgb(0xC9D6EA);
    Localize(bestName, "best");
    Fit(bestName, 38.0f);
    ui::Label* best = ui::CreateLabel(plate->Object(), "BestScoreTextbox", "000000", 46.0f);
    best->Rect()->Place(Vec2(0.5f, 0.0f), Vec2(0.0f, 0.0f), Vec2(10.0f, 22.0f),
                        Vec2(200.0f, 60.0f));
    best->Alignment = ui::TextAnchor::MiddleLeft;
    // GameUI keeps the label, since the zeros are a placeholder to be overwritten with the real
    // best score.
    ui->BestScoreTextbox = best;
    return Shower(plate->Object());
}

// A settings row: a plate with the setting's name on the left and its switch.
ui::Switch* SettingRow(GameObject* canvas, const std::string& name, const std::string& switchName,
                       const std::string& text, float y, UIShower*& row) {
    // A row yields two things: the switch is returned, and the shower of the whole plate comes
    // back through the reference parameter.
    ui::Image* plate =
        Plate(canvas, name, Vec2(0.5f), Vec2(0.5f), Vec2(0.0f, y), Vec2(kColumn, kRow));
    ui::Label* label = ui::CreateLabel(plate->Object(), "Label", text, kFont);
    // The name takes 24 to 264 of the 440 wide plate and the switch 288 to 418, so a long
    // translation shrinks before it reaches the switch.
    label->Rect()->Place(Vec2(0.0f, 0.5f), Vec2(0.0f, 0.5f), Vec2(24.0f, 0.0f),
                         Vec2(kColumn - 200.0f, kRow - 10.0f));
    label->Alignment = ui::TextAnchor::MiddleLeft;
    Localize(label, text);
    Fit(label, kFont);
    ui::Switch* toggle = ui::CreateSwitch(plate->Object(), switchName, true, Vec2(130.0f, 64.0f));
    toggle->Rect()->Place(Vec2(1.0f, 0.5f), Vec2(1.0f, 0.5f), Vec2(-22.0f, 0.0f),
                          Vec2(130.0f, 64.0f));
    row = Shower(plate->Object());
    return toggle;
}

// A tutorial hint: a plate under the score with text that wraps on narrow screens.
UIShower* Hint(GameObject* canvas, int index) {
    // The hints are all placed at the same spot, so they are meant to be seen one at a time. The
    // index picks both the object's name and the text key, from tutorial_0 on.
    ui::Image* plate = Plate(canvas, "Tutorial" + std::to_string(index), Vec2(0.5f, 1.0f),
                             Vec2(0.5f, 1.0f), Vec2(0.0f, -150.0f), Vec2(900.0f, 190.0f));
    plate->Color = ui::Rgb(0x0B1220, 0.82f);
    auto* width = plate->Object()->AddComponent<FitWidth>();
    width->MaxWidth = 900.0f;
    width->Margin = 24.0f;
    ui::Label* label =
        PlateLabel(plate->Object(), "Text", "tutorial_" + std::to_string(index), 40.0f);
    // The text may use several lines, and the fit may still go down to 22 for a long translation
    // in a narrow plate.
    label->WordWrap = true;
    Localize(label, "tutorial_" + std::to_string(index));
    Fit(label, 40.0f, 22.0f);
    UIShower* shower = Shower(plate->Object());
    // The object is switched off after its components are added, so a hint needs to be activated
    // before its shower can show anything.
    plate->Object()->SetActive(false);
    return shower;
}

// One figure of the results: a caption over a large value, on a darker cell.
ui::Label* ResultCell(GameObject* panel, const std::string& name, const std::string& caption,
                      Vec2 position, Vec2 size) {
    // Position is the cell's top middle, measured from the top middle of the panel; y is therefore
    // negative for cells inside it.
    ui::Image* cell =
        ui::CreateImage(panel, name, ui::Rgb(0x0B1220, 0.55f), ui::ImageType::Rounded, size);
    cell->CornerRadius = 14.0f;
    cell->RaycastTarget = false;
    cell->Rect()->Place(Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), position, size);
    ui::Label* head = ui::CreateLabel(cell->Object(), "Caption", caption, 26.0f);
    head->Rect()->Place(Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), Vec2(0.0f, -4.0f),
                        Vec2(size.x - 16.0f, 32.0f));
    head->Color = ui::Rgb(0xC9D6EA);
    Localize(head, caption);
    Fit(head, 26.0f, 14.0f);
    // The value has no localization key, because the caller keeps this label and the results code
    // writes figures into it. A long figure shrinks from 44 down to 20.
    ui::Label* value = ui::CreateLabel(cell->Object(), "Value", "0", 44.0f);
    value->Rect()->Place(Vec2(0.5f, 0.0f), Vec2(0.5f, 0.0f), Vec2(0.0f, 2.0f),
                         Vec2(size.x - 16.0f, 52.0f));
    Fit(value, 44.0f, 20.0f);
    return value;
}

// The results of the last game, for the main menu: a title (or the "new best"
// flourish), score and best, army peak and time survived, the leaderboard place,
// and a close button. ResultsPanel places it beside the column or in the header's
// place.
ResultsPanel* BuildResultsPanel(GameObject* canvas, GameUI* ui) {
    const Vec2 size(kColumn, 310.0f);
    ui::Image* plate =
        Plate(canvas, "ResultsPanel", Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), Vec2(0.0f), size);
    plate->Color = ui::Rgb(0x111827, 0.9f);
    GameObject* o = plate->Object();
    auto* results = o->AddComponent<ResultsPanel>();
    results->Size = size;
    results->ColumnWidth = kColumn;
    results->Shower = Shower(o);
    results->Header = ui->MenuHeader;

    // The title pulses about its middle on a new best; it keeps clear of the close
    // button at its largest.
    const Vec2 titleSize(size.x - 22.0f - 104.0f, 60.0f);
    ui::Label* title = ui::CreateLabel(o, "ResultsTitle", "results_title", 40.0f);
    title->Rect()->Place(Vec2(0.0f, 1.0f), Vec2(0.5f), Vec2(22.0f + titleSize.x * 0.5f, -40.0f),
                         titleSize);
    title->Alignment = ui::TextAnchor::MiddleLeft;
    Fit(title, 40.0f, 20.0f);
    results->Title = title;

    ui::Button* close = ui::CreateButton(o, "ResultsCloseBtn", "×", 40.0f, Vec2(64.0f));
    close->Rect()->Place(Vec2(1.0f, 1.0f), Vec2(1.0f, 1.0f), Vec2(-10.0f, -8.0f), Vec2(64.0f));
    close->GetComponent<ui::Image>()->Color = ui::Rgb(0x4B5563);
    close->GetComponent<ui::Image>()->CornerRadius = 18.0f;
    Fit(close->Object()->FindChild("Label")->GetComponent<ui::Label>(), 40.0f);

    // The figures, two by two.
    const float cellW = (size.x - 16.0f * 2.0f - 12.0f) * 0.5f;
    const Vec2 cell(cellW, 86.0f);
    const float left = -(cellW + 12.0f) * 0.5f;
    const float right = -left;
    ui::Image* glow = ui::CreateImage(o, "BestGlow", ui::Rgb(0xF2C240, 0.3f),
                                      ui::ImageType::Rounded, cell + Vec2(8.0f));
    glow->CornerRadius = 18.0f;
    glow->RaycastTarget = false;
    glow->Rect()->Place(Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), Vec2(right, -72.0f + 4.0f),
                        cell + Vec2(8.0f));
    glow->Object()->SetActive(false);
    results->BestGlow = glow;
    results->ScoreValue = ResultCell(o, "ResultScore", "results_score", Vec2(left, -72.0f), cell);
    results->BestValue = ResultCell(o, "ResultBest", "results_best", Vec2(right, -72.0f), cell);
    results->ArmyValue = ResultCell(o, "ResultArmy", "results_army", Vec2(left, -166.0f), cell);
    results->TimeValue = ResultCell(o, "ResultTime", "results_time", Vec2(right, -166.0f), cell);

    ui::Label* place = ui::CreateLabel(o, "ResultPlace", "", 30.0f);
    place->Rect()->Place(Vec2(0.5f, 1.0f), Vec2(0.5f, 1.0f), Vec2(0.0f, -260.0f),
                         Vec2(size.x - 32.0f, 42.0f));
    Fit(place, 30.0f, 16.0f);
    results->PlaceText = place;

    results->Shower->Bind(close->Object(), [ui] { ui->ResultsCloseClick(); });
    return results;
}

::MessageBox* BuildDialog(GameObject* canvas) {
    ui::Image* dim = ui::CreateImage(canvas, "MessageBox", ui::Rgb(0x000000, 0.55f));
    dim->Rect()->Stretch();
    dim->RaycastTarget = true;  // nothing under the question takes a press
    Shower(dim->Object());
    ui::Image* plate = Plate(dim->Object(), "DialogPlate", Vec2(0.5f), Vec2(0.5f), Vec2(0.0f),
                             Vec2(760.0f, 400.0f));
    plate->Color = ui::Rgb(0x1B2536);
    auto* width = plate->Object()->AddComponent<FitWidth>();
    width->MaxWidth = 760.0f;
    width->Margin = 20.0f;
    ui::Label* text = ui::CreateLabel(plate->Object(), "Question", "", 44.0f);
    text->Rect()->SetAnchors(Vec2(0.0f, 0.0f), Vec2(1.0f, 1.0f));
    text->Rect()->Pivot = Vec2(0.5f, 1.0f);
    text->Rect()->AnchoredPosition = Vec2(0.0f, -20.0f);
    text->Rect()->SizeDelta = Vec2(-50.0f, -150.0f);
    text->WordWrap = true;
    Fit(text, 44.0f, 22.0f);
    auto* box = dim->Object()->AddComponent<::MessageBox>();
    box->TextBox = text;
    // The answers grow and shrink with the dialog, not by themselves.
    GameObject* yes = MenuButton(plate->Object(), "YesBtn", "yes", Vec2(0.5f, 0.0f),
                                 Vec2(-105.0f, 30.0f), Vec2(190.0f, kRow), kGreen, false);
    GameObject* no = MenuButton(plate->Object(), "NoBtn", "no", Vec2(0.5f, 0.0f),
                                Vec2(105.0f, 30.0f), Vec2(190.0f, kRow), ui::Rgb(0x6B7280), false);
    UIShower* shower = dim->Object()->GetComponent<UIShower>();
    shower->Bind(yes, [box] { box->YesClick(); });
    shower->Bind(no, [box] { box->NoClick(); });
    return box;
}

}  // namespace

Screens BuildScreens(Scene& scene, MainGame* game, GameObject* steering, GameObject* coopArrow,
                     MusicPlayer* music, const ScreensSettings& settings) {
    Screens s;
    GameObject* canvas = ui::CreateCanvas(scene, "Screens", 20);
    GameObject* flow = scene.CreateObject("ScreenFlow");
    GameUI* ui = flow->AddComponent<GameUI>();
    s.Ui = ui;
    ui->GameManager = game;
    ui->MusicPlayer = music;
    ui->FriendArrow = coopArrow;
    ui->Links = settings.Links;
    ui->PlayOnStart = settings.PlayOnStart;

    // The battle dims behind the pause menu; the backdrop is drawn before every button.
    ui::Image* pauseDim = ui::CreateImage(canvas, "PauseDim", ui::Rgb(0x000000, 0.45f));
    pauseDim->Rect()->Stretch();
    pauseDim->RaycastTarget = false;
    ui->PauseBackdrop = Shower(pauseDim->Object());

    // ---- Main menu ----
    ui->MenuHeader = BuildMenuHeader(canvas, ui);
    const Vec2 mid(0.5f);
    const Vec2 row(kColumn, kRow);
    GameObject* play = MenuButton(canvas, "PlayBtn", "play", mid, Vec2(0.0f, RowY(0)),
                                  Vec2(kColumn, 114.0f), kGreen);
    GameObject* coop = MenuButton(canvas, "CoopBtn", "coop", mid, Vec2(0.0f, RowY(1)), row);
    GameObject* settingsBtn =
        MenuButton(canvas, "SettingsBtn", "settings", mid, Vec2(0.0f, RowY(2)), row);
    GameObject* leader =
        MenuButton(canvas, "LeaderBtn", "leaderboard", mid, Vec2(0.0f, RowY(3)), row);
    GameObject* multi = MenuButton(canvas, "MultiBtn", "multiplayer", mid, Vec2(0.0f, RowY(4)), row,
                                   ui::Rgb(0x4B5563));
    GameObject* vk =
        MenuButton(canvas, "VkBtn", "community", mid, Vec2(0.0f, RowY(5)), row, ui::Rgb(0x4A76A8));
    // Shown once a best game has been recorded.
    GameObject* watch = MenuButton(canvas, "WatchBtn", "watch_best", mid, Vec2(0.0f, RowY(6)), row,
                                   ui::Rgb(0x0E7490));
    auto* watchRow = watch->AddComponent<ColumnRow>();
    watchRow->Above = vk;
    watchRow->Y = RowY(6);
    watchRow->Step = RowY(5) - RowY(6);
    // The community page is a regional social network: offered where it is used.
    auto* restriction = vk->AddComponent<LangRestriction>();
    restriction->RestrictionType = RestrictionType::WhiteList;
    restriction->Languages = {SystemLanguage::Russian, SystemLanguage::Ukrainian,
                              SystemLanguage::Belarusian};

    // ---- Pause menu (Settings is shared with the main menu) ----
    ui->PauseHeader = Header(canvas, "PauseHeader", "paused");
    GameObject* resume = MenuButton(canvas, "ResumeBtn", "resume", mid, Vec2(0.0f, RowY(0)),
                                    Vec2(kColumn, 114.0f), kGreen);
    GameObject* stop =
        MenuButton(canvas, "StopBtn", "give_up", mid, Vec2(0.0f, RowY(1)), row, ui::Rgb(0xB4443C));

    // ---- Settings ----
    ui->SettingsHeader = Header(canvas, "SettingsHeader", "settings");
    SettingsUI::Parts parts;
    parts.MusicTgl = SettingRow(canvas, "MusicBtn", "MusicTgl", "music", RowY(0), parts.MusicBtn);
    parts.SoundTgl = SettingRow(canvas, "SoundBtn", "SoundTgl", "sound", RowY(1), parts.SoundBtn);
    parts.ShadowsTgl =
        SettingRow(canvas, "ShadowsBtn", "ShadowsTgl", "shadows", RowY(2), parts.ShadowsBtn);
    parts.ShakeTgl =
        SettingRow(canvas, "ShakeBtn", "ShakeTgl", "camera_shake", RowY(3), parts.ShakeBtn);
    GameObject* settingsPanel = scene.CreateObject("Settings", flow);
    s.Settings = settingsPanel->AddComponent<SettingsUI>(parts);
    GameObject* close =
        MenuButton(canvas, "CloseBtn", "close", mid, Vec2(0.0f, RowY(4) - 20.0f), row);

    // ---- Game screen ----
    ui::Image* scorePlate = Plate(canvas, "ScoreText", Vec2(0.0f, 1.0f), Vec2(0.0f, 1.0f),
                                  Vec2(24.0f, -24.0f), Vec2(310.0f, 92.0f));
    ui::Label* score =
        PlateLabel(scorePlate->Object(), "ScoreTextbox", "", 40.0f, ui::TextAnchor::MiddleLeft);
    Fit(score, 40.0f, 24.0f);
    ui->ScoreText = Shower(scorePlate->Object());
    ui->ScoreTextbox = score;
    ui::Button* pause = ui::CreateButton(canvas, "PauseBtn", "II", 50.0f, Vec2(110.0f));
    pause->Rect()->Place(Vec2(1.0f, 1.0f), Vec2(1.0f, 1.0f), Vec2(-24.0f, -24.0f), Vec2(110.0f));
    pause->GetComponent<ui::Image>()->Color = ui::Rgb(0x111827, 0.78f);
    pause->GetComponent<ui::Image>()->CornerRadius = 24.0f;
    ui->PauseBtn = Shower(pause->Object());
    ui->Joystick = Shower(steering);
    for (int i = 0; i < 3; ++i) {
        ui->TutorialScenes.emplace_back(Hint(canvas, i));
    }

    // ---- Results of the last game, on the main menu ----
    ui->Results = BuildResultsPanel(canvas, ui);

    // ---- Leaderboard (with its name dialog) and the co-op lobby ----
    s.Scores = BuildLeaderboard(canvas, ui);
    ui->ScoreSystem = s.Scores;
    ui->CoopUI = BuildLobby(canvas, ui, game);

    // ---- The dialog, over everything else of the screens ----
    s.Dialog = BuildDialog(canvas);
    ui->MessageBox = s.Dialog;

    ui->PlayBtn = play->GetComponent<UIShower>();
    ui->MultiBtn = multi->GetComponent<UIShower>();
    ui->LeaderBtn = leader->GetComponent<UIShower>();
    ui->SettingsBtn = settingsBtn->GetComponent<UIShower>();
    ui->VkBtn = vk->GetComponent<UIShower>();
    ui->WatchBtn = watch->GetComponent<UIShower>();
    ui->CloseBtn = close->GetComponent<UIShower>();
    ui->CoopBtn = coop->GetComponent<UIShower>();
    ui->ResumeBtn = resume->GetComponent<UIShower>();
    ui->StopBtn = stop->GetComponent<UIShower>();
    ui->Settings = s.Settings;

    ui->PlayBtn->Bind(play, [ui] { ui->PlayClick(); });
    ui->CoopBtn->Bind(coop, [ui] { ui->CoopClick(); });
    ui->SettingsBtn->Bind(settingsBtn, [ui] { ui->SettingsClick(); });
    ui->LeaderBtn->Bind(leader, [ui] { ui->ScoresClick(); });
    ui->MultiBtn->Bind(multi, [ui] { ui->MultiClick(); });
    ui->VkBtn->Bind(vk, [ui] { ui->VkClick(); });
    ui->WatchBtn->Bind(watch, [ui] { ui->WatchClick(); });
    ui->ResumeBtn->Bind(resume, [ui] { ui->ResumeClick(); });
    ui->StopBtn->Bind(stop, [ui] { ui->StopClick(); });
    ui->CloseBtn->Bind(close, [ui] { ui->CloseClick(); });
    ui->PauseBtn->Bind(pause->Object(), [ui] { ui->PauseClick(); });

    if (settings.ShowLogo) {
        GameObject* logoCanvas = ui::CreateCanvas(scene, "LogoCanvas", 100);
        s.Logo = BuildLogo(logoCanvas);
    }
    return s;
}

}  // namespace content
