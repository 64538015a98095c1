/*
 * Checks how the settings switches, the saved values and the scene objects that obey them stay in
 * step, and how the music player changes clips. Flipping a switch saves the value and raises the
 * program-wide OnSettingsChanged event; the SettingsApply components react by setting a source's
 * volume or a light's shadows. The preference store, the SaveData cache and that event outlive a
 * single test, so the fixture installs a fresh store and resets the cache each time. Saved values
 * must be in the store before the panel is made, because it reads them at once.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/audio/AudioClip.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/render/Light.h"
#include "engine/ui/Widgets.h"
#include "scores/SaveData.h"
#include "ui/MusicPlayer.h"
#include "ui/SettingsUI.h"
#include "ui/UIShower.h"

using namespace engine;

namespace {

// A store that counts writes.
class CountingStore : public MemoryPreferenceStore {
public:
    int Writes = 0;
    void SetInt(const std::string& key, int value) override {
        // Counts and then forwards, so reads behave as in the base store. Only integer writes are
        // counted.
        ++Writes;
        MemoryPreferenceStore::SetInt(key, value);
    }
};

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() : store(std::make_shared<CountingStore>()) {
        Preferences::SetStore(store);
        // This has to follow SetStore: values cached from the store of the previous test would
        // otherwise hide what the new one holds.
        SaveData::ResetCache();
        audio = HeadlessAudio::Install(eng.GetEngine());
    }
    ~SettingsTest() override { SaveData::ResetCache(); }

    // Builds the smallest panel that SettingsUI can work with. The scene owns what is created, so
    // the returned pointer is valid only as long as the fixture's engine.
    SettingsUI* MakePanel() {
        GameObject* canvas = ui::CreateCanvas(eng.GetScene());
        SettingsUI::Parts parts;
        const char* names[3] = {"MusicTgl", "SoundTgl", "ShadowsTgl"};
        // Pointers to the fields of parts let one loop fill them. The three arrays must keep the
        // same order, since index i names the switch, its field and its row together.
        ui::Switch** toggles[3] = {&parts.MusicTgl, &parts.SoundTgl, &parts.ShadowsTgl};
        UIShower** rows[3] = {&parts.MusicBtn, &parts.SoundBtn, &parts.ShadowsBtn};
        for (int i = 0; i < 3; ++i) {
            ui::RectTransform* row = ui::CreateRect(canvas, std::string(names[i]) + "Row");
            *rows[i] = row->Object()->AddComponent<UIShower>(false);
            *toggles[i] = ui::CreateSwitch(row->Object(), names[i], false);
        }
        // The parts are passed when the component is added, so the saved values are already on the
        // switches when this returns, without a frame being stepped.
        return eng.GetScene().CreateObject("Settings")->AddComponent<SettingsUI>(parts);
    }

    AudioClipPtr Clip(float seconds) {
        // A constant low level at 8000 samples per second: Clip(2.0f) holds 16000 samples.
        const std::vector<float> samples(static_cast<std::size_t>(seconds * 8000.0f), 0.1f);
        return AudioClip::FromFloat("clip", samples, 1, 8000);
    }

    HeadlessEngine eng{1.0f / 60.0f};
    std::shared_ptr<CountingStore> store;
    std::shared_ptr<HeadlessAudio> audio;
};

TEST_F(SettingsTest, SwitchesMirrorTheSavedValuesWithoutWritingThem) {
    store->SetInt("_music", 0);
    store->SetInt("_sound", 1);
    store->SetInt("_shadows", 0);
    // The three SetInt calls above went through the counter as well; zeroing it leaves only writes
    // made by the panel.
    store->Writes = 0;
    int raised = 0;
    const EventHandle h = SettingsUI::OnSettingsChanged.Subscribe([&] { ++raised; });
    SettingsUI* panel = MakePanel();
    EXPECT_FALSE(panel->MusicTgl->IsOn());
    EXPECT_TRUE(panel->SoundTgl->IsOn());
    EXPECT_FALSE(panel->ShadowsTgl->IsOn());
    EXPECT_EQ(raised, 1) << "raised once when the panel is made";
    EXPECT_EQ(store->Writes, 0) << "the initial setting must not write the preferences";
    eng.Step();
    // After the first frame a change is saved (in the order music, sound, shadows) and
    // announced.
    panel->MusicTgl->SetIsOn(true);
    EXPECT_TRUE(SaveData::Music());
    EXPECT_EQ(store->GetInt("_music", -1), 1);
    EXPECT_EQ(raised, 2);
    // The handler refers to a local variable and the event lives on after the test, so leaving it
    // subscribed would make a later Raise use a dead reference.
    SettingsUI::OnSettingsChanged.Unsubscribe(h);
}

TEST_F(SettingsTest, ShowShowsTheThreeRows) {
    // MakePanel creates the rows hidden, so the true values below can come only from Show.
    SettingsUI* panel = MakePanel();
    panel->Show();
    EXPECT_TRUE(panel->MusicBtn->IsShow);
    EXPECT_TRUE(panel->SoundBtn->IsShow);
    EXPECT_TRUE(panel->ShadowsBtn->IsShow);
}

TEST_F(SettingsTest, MusicSwitchMutesByVolumeWhileTheClipRunsOn) {
    SettingsUI* panel = MakePanel();
    GameObject* music = eng.GetScene().CreateObject("Music");
    auto* source = music->AddComponent<AudioSource>();
    source->SetLoop(true);
    // The level is set before the applier is added; it is the value that must return when music is
    // switched on again.
    source->SetVolume(0.45f);
    music->AddComponent<SettingsApply>(SettingType::Music);
    auto* player = music->AddComponent<MusicPlayer>();
    player->MenuMusic = Clip(2.0f);
    player->GameMusic = Clip(3.0f);
    eng.Step();
    player->PlayGame();
    eng.Step();
    ASSERT_TRUE(source->IsPlaying());
    // Taken after playback has begun, this is the baseline that shows whether switching off and on
    // started the clip again.
    const std::size_t plays = audio->Plays().size();

    panel->MusicTgl->SetIsOn(false);
    EXPECT_EQ(source->Volume(), 0.0f);
    EXPECT_TRUE(source->IsPlaying());
    panel->MusicTgl->SetIsOn(true);
    EXPECT_FLOAT_EQ(source->Volume(), 0.45f) << "the authored volume comes back";
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_EQ(audio->Plays().size(), plays) << "muting never restarts the clip";
}

TEST_F(SettingsTest, SoundAndLightFollowTheirSwitches) {
    SettingsUI* panel = MakePanel();
    GameObject* sun = eng.GetScene().CreateObject("Sun");
    auto* light = sun->AddComponent<Light>();
    sun->AddComponent<SettingsApply>(SettingType::Light);
    GameObject* fx = eng.GetScene().CreateObject("Fx");
    auto* source = fx->AddComponent<AudioSource>();
    source->SetVolume(0.8f);
    fx->AddComponent<SettingsApply>(SettingType::Sound);
    eng.Step(2);
    struct Case {
        bool shadows, sound;
    };
    // After the first case each step flips just one switch: shadows on, sound on, shadows off. A
    // change that leaked into the other setting would show up in the check of the one left alone.
    for (const Case c :
         {Case{false, false}, Case{true, false}, Case{true, true}, Case{false, true}}) {
        panel->ShadowsTgl->SetIsOn(c.shadows);
        panel->SoundTgl->SetIsOn(c.sound);
        EXPECT_EQ(light->Shadows, c.shadows ? LightShadows::Hard : LightShadows::None);
        EXPECT_FLOAT_EQ(source->Volume(), c.sound ? 0.8f : 0.0f);
        EXPECT_EQ(SaveData::EnableShadows(), c.shadows);
        EXPECT_EQ(SaveData::Sound(), c.sound);
    }
}

TEST_F(SettingsTest, AppliersOfAGoneSceneNoLongerListen) {
    {
        // This engine has its own scene, which is destroyed at the closing brace. No panel is made
        // in this test, so a handler still registered afterwards would be a leftover.
        HeadlessEngine other;
        GameObject* sun = other.GetScene().CreateObject("Sun");
        sun->AddComponent<Light>();
        sun->AddComponent<SettingsApply>(SettingType::Light);
        other.Step();
    }
    // Raising the program-wide event after that scene is gone touches nothing of it
    // (under AddressSanitizer a stale handler would be a use after free).
    EXPECT_FALSE(SettingsUI::OnSettingsChanged.HasHandlers());
    SettingsUI::OnSettingsChanged.Raise();
}

TEST_F(SettingsTest, MusicPlayerSwitchesClipsAndKeepsAPlayingOne) {
    GameObject* music = eng.GetScene().CreateObject("Music");
    auto* source = music->AddComponent<AudioSource>();
    source->SetLoop(true);
    auto* player = music->AddComponent<MusicPlayer>();
    player->MenuMusic = Clip(2.0f);
    player->GameMusic = Clip(3.0f);
    eng.Step();

    player->PlayMenu();
    EXPECT_EQ(source->Clip(), player->MenuMusic);
    // Plays are counted per clip, so a restart is noticed even though the source's current clip
    // stays the same.
    EXPECT_EQ(audio->PlayCount(player->MenuMusic), 1u);
    // Ten frames are about 0.17 s, far less than the 2 s clip, so it is still playing when
    // PlayMenu is called again.
    eng.Step(10);
    player->PlayMenu();  // already playing: not restarted
    EXPECT_EQ(audio->PlayCount(player->MenuMusic), 1u);
    player->PlayGame();  // the game clip from its start
    EXPECT_EQ(source->Clip(), player->GameMusic);
    EXPECT_EQ(audio->PlayCount(player->GameMusic), 1u);
    EXPECT_TRUE(source->IsPlaying());
    player->Stop();
    // Stop also takes the clip off the source. The next PlayMenu therefore cannot take it for one
    // that is already playing, and the count rises to 2.
    EXPECT_EQ(source->Clip(), nullptr);
    EXPECT_FALSE(source->IsPlaying());
    player->PlayMenu();  // after Stop the menu clip starts again from its start
    EXPECT_EQ(audio->PlayCount(player->MenuMusic), 2u);
    EXPECT_TRUE(source->IsPlaying());
}

}  // namespace
