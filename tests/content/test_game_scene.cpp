// The unit and projectile templates and the game scene, on the headless engine with
// the game's tuning asset.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "SceneFixtures.h"
#include "content/AutoPilot.h"
#include "content/GameScene.h"
#include "content/SoundClips.h"
#include "content/UnitTemplates.h"
#include "controller/MainGame.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/core/Preferences.h"
#include "engine/platform/AnalyticsService.h"
#include "engine/platform/AssetsDir.h"
#include "engine/render/Camera.h"
#include "engine/render/Light.h"
#include "engine/render/MeshRenderer.h"
#include "engine/render/ParticleSystem.h"
#include "engine/ui/Label.h"
#include "localization/LangData.h"
#include "localization/Localization.h"
#include "net/NetworkGame.h"
#include "presentation/AnimationProxy.h"
#include "presentation/CameraMover.h"
#include "presentation/Missle.h"
#include "presentation/ObjectPool.h"
#include "presentation/TerrainManager.h"
#include "presentation/TerrainPart.h"
#include "scores/SaveData.h"
#include "services/AdShower.h"
#include "simulation/GameDataLoader.h"
#include "simulation/World.h"
#include "ui/GameUI.h"
#include "ui/TouchInput.h"

using namespace engine;
using scenetest::Asset;
using scenetest::FreshPreferences;

namespace {

// A file name of its own under the temporary folder, removed at the end.
struct TempFile {
    // The process id keeps two test processes running side by side from writing the same file.
    // Within one process each TempFile gets the same path, so two must not be alive together: the
    // first to go would delete the other's file.
    std::string Path = (std::filesystem::temp_directory_path() /
                        ("throng-asset-" + std::to_string(::getpid()) + ".json"))
                           .string();
    // Runs on each way out of the test, also when a fatal assertion returns early. A file that was
    // not written is no error: remove then just returns false.
    ~TempFile() { std::filesystem::remove(Path); }
};

// Builds each prototype into a prefab, instantiates it and plays one attack cycle. One engine
// serves the whole loop and nothing here removes the units, so those of earlier rounds are still
// stepped in later ones.
TEST(UnitTemplates, EveryKindOfTheAssetHasATemplateWithWhatTheVisualsNeed) {
    FreshPreferences prefs;
    // At 60 frames per second the simulation runs in real time, and so do the clips.
    HeadlessEngine eng{1.0f / 60.0f};
    const content::SoundClips& clips = content::GameClips();
    std::set<content::UnitKind> kinds;
    for (const sim::UnitPrototype& p : Asset()->Units) {
        SCOPED_TRACE(p.Name);
        // An unknown id does not fail here but falls back to Swordsman, so beside the real id 1 it
        // would show up below as a kind seen twice.
        const content::UnitKind kind = content::KindForMeshId(p.MeshId);
        // The asset's kinds are told apart by MeshId, and each shows its own model.
        EXPECT_TRUE(kinds.insert(kind).second);
        // Distinct kinds alone would still pass if two MeshIds were swapped in the asset;
        // comparing the names catches that.
        EXPECT_EQ(p.Name, content::KindName(kind));

        const Prefab prefab = content::MakeUnitPrefab(p, clips);
        GameObject* root = prefab.Instantiate(eng.GetScene());
        ASSERT_NE(root, nullptr);
        auto* visual = root->GetComponent<UnitVisual>();
        ASSERT_NE(visual, nullptr) << "UnitVisual on the root";
        EXPECT_EQ(visual->AttackAnimationType, content::AttackTypeFor(p));
        EXPECT_FALSE(visual->AttackSounds.empty());
        EXPECT_FALSE(visual->DieSounds.empty());

        auto* animator = root->GetComponentInChildren<Animator>(true);
        ASSERT_NE(animator, nullptr);
        // The animator sits on a child, apart from the root that holds UnitVisual, so the proxy
        // beside it needs its own reference back to that visual.
        EXPECT_NE(animator->Object(), root);
        auto* proxy = animator->Object()->GetComponent<AnimationProxy>();
        ASSERT_NE(proxy, nullptr) << "AnimationProxy on the animator's object";
        EXPECT_EQ(proxy->UnitVisual.Get(), visual);
        auto* skinned = animator->Object()->GetComponent<SkinnedMeshRenderer>();
        ASSERT_NE(skinned, nullptr);
        // The scene tests below tell the player's units by reading _PlayerOwned from the material,
        // so the template has to declare it.
        for (const char* f : {"_Health", "_PlayerOwned", "_DamageReceived"}) {
            EXPECT_TRUE(skinned->SharedMaterial()->HasFloat(f)) << f;
        }

        // The attack clip plays the kind's attack cycle with a hit event at each blow.
        const content::AttackTiming timing = content::TimingFor(p, 1.0f / 60.0f);
        // The last delay is the pause after the last blow, so n delays make n - 1 blows. Delays of
        // 0.9, 0.35, 0.35 and 0.8, for example, give hits at 0.9, 1.25 and 1.6 in a cycle of 2.4
        // seconds.
        ASSERT_EQ(timing.HitTimes.size(), p.AttackDelay.size() - 1);
        std::vector<float> hits;
        animator->OnAnimationEvent.Subscribe([&](const std::string& name) {
            if (name == AnimationProxy::AttackEventName) {
                hits.push_back(animator->StateTime());
            }
        });
        animator->SetBool("Attack", true);
        // The attack clip loops; stopping 0.02 s short of its end, a little more than one frame,
        // keeps the run within a single cycle.
        eng.StepSeconds(timing.Length - 0.02f);
        ASSERT_EQ(hits.size(), timing.HitTimes.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            // A hit is noticed on a frame, so its state time can be up to one frame late: 1/60 s
            // is 0.0167, just under the tolerance.
            EXPECT_NEAR(hits[i], timing.HitTimes[i], 0.018f);
        }
        // The engine is stepped again for the next kinds. Left attacking, this unit would go on
        // calling its handler, which refers to this round's hits.
        animator->SetBool("Attack", false);

        // A launch point and an area burst exclude each other, and a melee kind has neither.
        // Checking the absent part as well catches a template that was given the parts of another
        // type.
        switch (visual->AttackAnimationType) {
            case AttackAnimationType::Range:
                EXPECT_TRUE(visual->MisslePoint) << "a launch point";
                EXPECT_FALSE(visual->HitParticles);
                break;
            case AttackAnimationType::Mass:
                EXPECT_TRUE(visual->HitParticles) << "an area burst";
                EXPECT_FALSE(visual->MisslePoint);
                break;
            case AttackAnimationType::Mele:
                EXPECT_FALSE(visual->MisslePoint);
                EXPECT_FALSE(visual->HitParticles);
                break;
        }
    }
    // The shipped asset has one kind of each: melee, ranged, area, multi-blow melee.
    std::set<AttackAnimationType> types;
    for (const sim::UnitPrototype& p : Asset()->Units) {
        types.insert(content::AttackTypeFor(p));
    }
    // Three rather than four: the multi-blow kind is Mele too, so it adds nothing to the set.
    EXPECT_EQ(types.size(), 3u);
}

// A unit's model looks where its heading points: toward its target while it strikes
// and along its step while it marches, in every direction.
TEST(UnitTemplates, TheModelLooksAlongTheHeadingOfItsUnit) {
    FreshPreferences prefs;
    HeadlessEngine eng{1.0f / 60.0f};
    const Prefab prefab = content::MakeUnitPrefab(Asset()->Units.front(), content::GameClips());
    GameObject* root = prefab.Instantiate(eng.GetScene());
    auto* visual = root->GetComponent<UnitVisual>();
    GameObject* model = root->GetComponentInChildren<SkinnedMeshRenderer>(true)->Object();
    // The unit comes straight from the prefab, with no pool to hand it out, so the test makes this
    // call itself before the first ProcessData.
    visual->PoolStart();
    // Unit vectors: the four axis directions and one 0.6/0.8 direction in each quadrant, so a
    // swapped or negated axis cannot pass for a right one.
    const Vec2 directions[] = {{1.0f, 0.0f},  {0.6f, 0.8f},   {0.0f, 1.0f},  {-0.8f, 0.6f},
                               {-1.0f, 0.0f}, {-0.6f, -0.8f}, {0.0f, -1.0f}, {0.8f, -0.6f}};
    for (const Vec2 d : directions) {
        SCOPED_TRACE(testing::Message() << "d = (" << d.x << ", " << d.y << ")");
        sim::UnitData data;
        data.UnitId = 1;
        data.Position = Vec2(3.0f, -2.0f);
        // The simulation's angle is mirrored in x. Heading (1, 0) is stored as pi, (0, 1) as pi/2
        // and (-1, 0) as 0.
        data.Rotation = std::atan2(d.y, -d.x);
        data.Health = 1.0f;
        visual->ProcessData(data);
        // The same visual serves all eight directions, so each round begins at the previous
        // heading. 200 updates, about 3.3 seconds, give it time to come round.
        for (int frame = 0; frame < 200; ++frame) {
            visual->UnitUpdate(1.0f / 60.0f);
        }
        // The ground tilts the model; its forward axis seen from above is the heading.
        const Vec3 f = model->GetTransform().Forward();
        // Dropping y shortens the vector when the model is tilted, so it is normalized again
        // before the comparison. A dot product above 0.999 allows about 2.5 degrees of error.
        const Vec2 seen = Normalized(Vec2(f.x, f.z));
        EXPECT_GT(glm::dot(seen, d), 0.999f) << "looks along (" << seen.x << ", " << seen.y << ")";
    }
}

TEST(UnitTemplates, AttackTypesFollowTheSimulationsRules) {
    sim::UnitPrototype p;
    p.UnitRadius = 0.5f;
    p.AttackRange = 0.5f;
    EXPECT_EQ(content::AttackTypeFor(p), AttackAnimationType::Mele);
    p.AttackRange = 0.6f;
    EXPECT_EQ(content::AttackTypeFor(p), AttackAnimationType::Range);
    p.TargetType = sim::UnitTargetType::Multiple;
    EXPECT_EQ(content::AttackTypeFor(p), AttackAnimationType::Mass);
}

// No frame is run: the checks read the freshly instantiated object. The trail is emitted by
// distance, so its rate must be above 0 for a flight to leave one.
TEST(UnitTemplates, TheProjectileHasAMissleAndATrail) {
    FreshPreferences prefs;
    HeadlessEngine eng;
    GameObject* arrow = content::MakeMisslePrefab().Instantiate(eng.GetScene());
    ASSERT_NE(arrow, nullptr);
    auto* missle = arrow->GetComponent<Missle>();
    ASSERT_NE(missle, nullptr);
    EXPECT_GT(missle->FlyTime, 0.0f);
    auto* trail = arrow->GetComponentInChildren<ParticleSystem>(true);
    ASSERT_NE(trail, nullptr);
    EXPECT_GT(trail->RateOverDistance, 0.0f);
    EXPECT_NE(arrow->GetComponent<MeshRenderer>(), nullptr);
}

// The first part checks the references right after building, before any frame has run. The last
// part runs the scene for two seconds and checks what the game has made of them.
TEST(GameScene, EveryReferenceIsSetAsTheGameNeedsIt) {
    FreshPreferences prefs;
    // Has to be saved before the scene is built, because the sun's shadows are checked below
    // without a single step in between.
    SaveData::SetEnableShadows(false);
    HeadlessEngine eng{1.0f / 60.0f};
    content::GameSettings settings;
    settings.RelayHost = "relay.test";
    settings.RelayPort = 9999;
    settings.Relays = {{"relay-a.test", 9050}, {"relay-b.test", 9051}};
    // Nobody presses Play in this test; without this the checks for a started game and the Game
    // screen would fail after the two seconds.
    settings.AutoPlay = true;
    const content::GameScene g = content::BuildGameScene(eng.GetScene(), Asset(), settings);

    ASSERT_NE(g.Game, nullptr);
    // With no squad size in the settings the game uses the very asset it was given, not an altered
    // copy.
    EXPECT_EQ(g.Game->GameData, Asset());
    EXPECT_EQ(g.Game->UnitPrefabs.size(), Asset()->Units.size());
    EXPECT_EQ(g.Game->GameCamera.Get(), g.Mover);
    EXPECT_EQ(g.Game->MisslePool.Get(), g.MisslePool);
    EXPECT_TRUE(g.MisslePool->Prefab);
    EXPECT_FALSE(g.Game->RiseSounds.empty());
    EXPECT_EQ(g.Game->NetworkGame.Get(), g.Network);
    EXPECT_EQ(g.Network->ServerIp, "relay.test");
    EXPECT_EQ(g.Network->ServerPort, 9999);
    EXPECT_EQ(g.Network->Relays, settings.Relays);
    ASSERT_TRUE(g.Game->ArrowTransform);
    EXPECT_FALSE(g.Game->ArrowTransform->ActiveSelf());  // shown in co-op only
    EXPECT_EQ(g.Mover->Object(), g.Camera->Object());
    EXPECT_GT(glm::length(g.Mover->CameraOffset), 0.1f);
    EXPECT_LT(g.Mover->CameraOffset.z, 0.0f);  // behind the squad, looking down
    EXPECT_GT(g.Mover->CameraOffset.y, 0.0f);
    EXPECT_EQ(g.Sun->Shadows, LightShadows::None);  // as saved
    ASSERT_NE(g.Steering, nullptr);
    EXPECT_TRUE(g.Steering->JoystickBG);
    EXPECT_TRUE(g.Steering->Joystick);
    EXPECT_EQ(g.Pilot, nullptr);  // only when asked for

    // Nine tiles, each with its renderer, the ground material and a TerrainPart.
    GameObject* terrain = g.Terrain->Object();
    ASSERT_EQ(terrain->Children().size(), 9u);
    for (GameObject* tile : terrain->Children()) {
        auto* r = tile->GetComponent<MeshRenderer>();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->SharedMaterial()->GetShader().Name(), "Ground");
        EXPECT_NE(tile->GetComponent<TerrainPart>(), nullptr);
    }

    // Once running: a pool per kind, a game, units bound to visuals from the pools.
    eng.StepSeconds(2.0f);
    // The pools are keyed by MeshId. The equal count together with each id being found means that
    // there is no pool without a prototype.
    EXPECT_EQ(g.Game->UnitsPool().size(), Asset()->Units.size());
    for (const sim::UnitPrototype& p : Asset()->Units) {
        EXPECT_EQ(g.Game->UnitsPool().count(p.MeshId), 1u) << p.MeshId;
    }
    EXPECT_TRUE(g.Game->GameStarted());
    EXPECT_EQ(g.Ui->Screen(), GameUI::ScreenKind::Game);
    // The map holds the units of both sides, so the player's are picked out by their material.
    int own = 0;
    for (const auto& [id, visual] : g.Game->UnitsVisual()) {
        ASSERT_TRUE(visual);
        EXPECT_TRUE(visual->Object()->ActiveInHierarchy());
        own += visual->GetMaterial()->GetFloat("_PlayerOwned") == 1.0f ? 1 : 0;
    }
    EXPECT_EQ(own, Asset()->StartUnitCount);
    for (GameObject* tile : terrain->Children()) {
        EXPECT_GT(tile->GetComponent<TerrainPart>()->BuildCount(), 0u);
    }
}

TEST(GameScene, ShadowsFollowTheSavedSwitchAndTheSquadSizeCanBeSet) {
    FreshPreferences prefs;
    SaveData::SetEnableShadows(true);
    HeadlessEngine eng{1.0f / 60.0f};
    content::GameSettings settings;
    // Differs from the asset's 5, so the checks can tell which of the two numbers was used.
    settings.StartUnitCount = 40;
    settings.AutoPlay = true;
    const content::GameScene g = content::BuildGameScene(eng.GetScene(), Asset(), settings);
    EXPECT_EQ(g.Sun->Shadows, LightShadows::Hard);
    // The 40 goes into the scene's own data. Other tests measure their squads against Asset(), so
    // writing the number there would reach beyond this scene.
    EXPECT_EQ(g.Data->StartUnitCount, 40);
    EXPECT_EQ(Asset()->StartUnitCount, 5);  // the loaded asset is left alone
    eng.StepSeconds(1.0f);
    int own = 0;
    for (const auto& [id, visual] : g.Game->UnitsVisual()) {
        // && binds tighter than ?:, so an empty visual adds 0 and its material is not asked for.
        own += visual && visual->GetMaterial()->GetFloat("_PlayerOwned") == 1.0f ? 1 : 0;
    }
    EXPECT_EQ(own, 40);
}

// The saved sound switch reaches the audio layer's switch, which the unit visuals ask
// before a death or blow sound.
TEST(GameScene, TheSavedSoundSwitchIsTheSoundEffectsSwitch) {
    for (const bool on : {false, true}) {
        FreshPreferences prefs;
        SaveData::SetSound(on);
        // The switch is static and keeps its value between rounds. Starting from the opposite
        // makes a scene that fails to set it fail in both rounds.
        SoundEffects::SetOn(!on);
        HeadlessEngine eng{1.0f / 60.0f};
        content::BuildGameScene(eng.GetScene(), Asset(), content::GameSettings{});
        EXPECT_EQ(SoundEffects::On(), on) << "saved " << on;
    }
}

TEST(GameScene, TheMusicLoopsAtTheSavedVolumeAndBlowsSoundAtTheirUnits) {
    FreshPreferences prefs;
    HeadlessEngine eng{1.0f / 60.0f};
    // Installed before the scene is built, so that the start of the music is among the recorded
    // plays.
    auto audio = HeadlessAudio::Install(eng.GetEngine());
    content::GameSettings settings;
    settings.AutoPilot = true;
    const content::GameScene g = content::BuildGameScene(eng.GetScene(), Asset(), settings);
    eng.Step(2);
    ASSERT_EQ(g.Music->Clip(), content::GameClips().BattleMusic);
    EXPECT_TRUE(g.Music->Loop());
    EXPECT_GT(g.Music->Volume(), 0.0f);
    // Exactly one play after two frames: the music is started once, not again on each frame.
    EXPECT_EQ(audio->PlayCount(content::GameClips().BattleMusic), 1u);

    // The autopilot marches to the nearest enemies and fights: blows are heard.
    std::set<AudioClipPtr> blows;
    // Blows is a list of clip lists. Flattened into one set, it lets a recorded play be looked up
    // by its clip alone.
    for (const auto& list : content::GameClips().Blows) {
        blows.insert(list.begin(), list.end());
    }
    // Goes on in steps of one second and stops at the first score, so the 120 seconds are a limit
    // and not the usual length.
    for (int s = 0; s < 120 && g.Game->Score() <= 0.0f; ++s) {
        eng.StepSeconds(1.0f);
    }
    EXPECT_GT(g.Game->Score(), 0.0f) << "no kill within two minutes of battle";
    std::size_t heard = 0;
    for (const auto& play : audio->Plays()) {
        // A blow counts only if it was played at a position in the world; the same clip played
        // without one adds nothing.
        heard += blows.count(play.Clip) != 0 && play.Positional ? 1 : 0;
    }
    EXPECT_GT(heard, 0u);
}

TEST(GameScene, TheServicesObjectServesTextsAndAdsAsTheSettingsSay) {
    for (const bool adsOn : {true, false}) {
        HeadlessEngine eng{1.0f / 60.0f};
        auto platform = HeadlessPlatformServices::Install(eng.GetEngine());
        // Set before the services and the scene are created, so that the texts come up in German:
        // "play" has to read "Spielen" below.
        platform->Language = SystemLanguage::German;
        content::GameSettings settings;
        settings.AutoPlay = false;
        settings.AdEnabled = adsOn;
        settings.AdGameId = "7654321";
        settings.AnalyticsEnabled = false;
        content::InstallServices(eng.GetEngine(), settings);
        const content::GameScene g = content::BuildGameScene(eng.GetScene(), settings);
        eng.Step(2);
        ASSERT_NE(g.Texts, nullptr);
        ASSERT_NE(g.Ads, nullptr);
        EXPECT_EQ(g.Texts->Object()->Name(), "Services");
        // The instances are static and this is a loop, so they must point to this round's objects
        // and not to those of the engine before.
        EXPECT_EQ(Localization::Instance, g.Texts);
        EXPECT_EQ(AdShower::Instance, g.Ads);
        EXPECT_EQ((*Localization::Instance)["play"], "Spielen");
        EXPECT_EQ(g.Ads->GameId, "7654321");
        EXPECT_EQ(g.Ads->AdEnabled, adsOn);
        // Switched off, analytics leaves no service registered at all, so a lookup has to cope
        // with null.
        EXPECT_EQ(eng.GetEngine().GetService<engine::IAnalyticsService>(), nullptr);
        // Gives a reward ad time to become ready. With ads off the same wait must still end with
        // none.
        eng.StepSeconds(1.5f);
        EXPECT_EQ(g.Ads->IsRewardReady(), adsOn);
        if (adsOn) {
            // The house card speaks the player's language.
            g.Ads->ShowReward([] {}, [] {});
            eng.Step(2);
            engine::GameObject* skip = eng.GetScene().Find("SkipBtn");
            ASSERT_NE(skip, nullptr);
            EXPECT_EQ(skip->FindChild("Label")->GetComponent<engine::ui::Label>()->Text(),
                      "Überspringen");
        }
    }
}

TEST(GameScene, ABadTextTableIsReportedWithItsFile) {
    HeadlessEngine eng;
    content::GameSettings settings;
    settings.LangDataPath = "/nonexistent/lang.json";
    // A catch block instead of EXPECT_THROW, because the message is checked as well. FAIL is
    // reached only if nothing was thrown.
    try {
        content::BuildGameScene(eng.GetScene(), settings);
        FAIL() << "no error";
    } catch (const LangDataError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/lang.json"), std::string::npos)
            << e.what();
    }
}

// A kind the game has no model for would show as another kind: refused with its file.
TEST(GameScene, AKindWithoutAModelIsReportedWithItsFile) {
    HeadlessEngine eng;
    TempFile file;
    std::string text;
    {
        std::ifstream in(engine::GameDataPath());
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string from = "\"MeshId\": 2";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "\"MeshId\": 7");
    std::ofstream(file.Path) << text;
    content::GameSettings settings;
    settings.GameDataPath = file.Path;
    try {
        content::BuildGameScene(eng.GetScene(), settings);
        FAIL() << "no error";
    } catch (const sim::GameDataError& e) {
        EXPECT_EQ(std::string(e.what()),
                  file.Path + ": Units[1].MeshId: 7 has no unit model (the models are 1 to 4)");
    }
}

TEST(GameScene, ABadAssetIsReportedWithItsFile) {
    HeadlessEngine eng;
    content::GameSettings settings;
    settings.GameDataPath = "/nonexistent/game_data.json";
    try {
        content::BuildGameScene(eng.GetScene(), settings);
        FAIL() << "no error";
    } catch (const sim::GameDataError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/game_data.json"), std::string::npos)
            << e.what();
    }
}

}  // namespace

// A saved best beyond any score (1e300 in the file reads as infinity), below 0 or not a
// number is shown within the leaderboard's unsigned 32 bits.
TEST(GameScene, TheBestScoreLabelShowsABrokenBestWithinTheLeaderboardsRange) {
    // 4294967295 is 2^32 - 1. Converting a float outside that range, or NaN, to an unsigned
    // integer is undefined in C++, so such values must be dealt with before the conversion. An
    // ordinary 12.75 loses its fraction and is padded to six digits.
    const struct {
        float Stored;
        const char* Shown;
    } cases[] = {{std::numeric_limits<float>::infinity(), "4294967295"},
                 {3.0e38f, "4294967295"},
                 {-7.0f, "000000"},
                 {std::numeric_limits<float>::quiet_NaN(), "000000"},
                 {12.75f, "000012"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        FreshPreferences prefs;
        // Written straight to the store under its key, as a damaged file would deliver it, and
        // before the scene is built to show it.
        Preferences::Store().SetFloat("_bestScore", c.Stored);
        HeadlessEngine eng{1.0f / 60.0f};
        const content::GameScene g = content::BuildGameScene(eng.GetScene(), Asset());
        eng.Step(2);
        ASSERT_TRUE(g.Ui->BestScoreTextbox);
        EXPECT_EQ(g.Ui->BestScoreTextbox->Text(), c.Shown);
    }
}
