// The battle screen's army counters, edge arrows, defeat moment, music drive layer and
// score line, on the headless engine with the game scene and the game's tuning asset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "SceneFixtures.h"
#include "content/ArmyHud.h"
#include "content/GameScene.h"
#include "content/MusicIntensity.h"
#include "content/SoundClips.h"
#include "controller/MainGame.h"
#include "engine/audio/AudioSource.h"
#include "engine/backend/headless/HeadlessAudio.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Preferences.h"
#include "engine/render/Material.h"
#include "engine/ui/Label.h"
#include "presentation/CameraMover.h"
#include "scores/SaveData.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Player.h"
#include "simulation/Unit.h"
#include "simulation/World.h"
#include "ui/TouchInput.h"

using namespace engine;
using scenetest::Asset;
using scenetest::FreshPreferences;

namespace {

// One battle at 60 frames a second with a chosen screen, squad size and pilot. Its constructor
// builds the scene and runs a single frame but leaves the game unstarted, so a test can adjust the
// scene before it calls StartGame.
struct HudGame {
    HeadlessEngine Eng{1.0f / 60.0f};
    content::GameScene G;

    HudGame(int width, int height, int startUnits, bool pilot) {
        // The new store goes in and the cache is dropped before the scene is built, so that no
        // value saved by an earlier test can reach it.
        Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
        SaveData::ResetCache();
        TouchInput::MoveInput = Vec2(0.0f);
        // The screen size is set before the scene is built, so the camera and the layout meet it
        // from their first frame.
        Eng.Platform().ScreenWidth = width;
        Eng.Platform().ScreenHeight = height;
        content::GameSettings settings;
        settings.AutoPlay = false;
        settings.AutoPilot = pilot;
        settings.StartUnitCount = startUnits;
        G = content::BuildGameScene(Eng.GetScene(), Asset(), settings);
        Eng.Step(1);
    }
    ~HudGame() { SaveData::ResetCache(); }

    // Steps until the controller has presented another simulation frame.
    void NextPresented() {
        const std::uint32_t frame = G.Game->CurrentFrame;
        // Not every engine frame presents a new simulation frame, so this steps until the counter
        // moves, for at most 10 frames.
        for (int i = 0; i < 10 && G.Game->CurrentFrame == frame; ++i) {
            Eng.Step(1);
        }
        // A failed ASSERT returns from this function only; the calling test carries on.
        ASSERT_NE(G.Game->CurrentFrame, frame);
    }
    sim::Player& Human() { return *G.Game->GameWorld->RealPlayers()[0]; }
};

// Tests each unit with IsAlive instead of taking the list's size, so a dead unit still in the list
// is not counted.
int Living(const sim::Player& p) {
    int n = 0;
    for (const sim::Unit* u : p.Units) {
        n += u->IsAlive() ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(ArmyHud, TheFirstFrameFramesTheWholeStartingSquadWithItsBadge) {
    const struct {
        int Width, Height, Units;
    } cases[] = {{1280, 720, 300}, {720, 1280, 300}, {1080, 2400, 120}, {720, 1280, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " with " << c.Units);
        HudGame game(c.Width, c.Height, c.Units, false);
        // A close camera first, as after a small squad's game.
        game.G.Mover->SetDistance(8.0f);
        game.G.Game->StartGame();
        game.NextPresented();
        const sim::CamRect& r = game.G.Mover->CamRect;
        // Inside the rectangle less its margins (2 on every side, 5 more ahead): on screen.
        for (const sim::Unit* u : game.Human().Units) {
            const Vec2 p = u->Position();
            EXPECT_TRUE(p.x > r.MinX + 2.0f && p.x < r.MaxX - 2.0f && p.y > r.MinY + 2.0f &&
                        p.y < r.MaxY - 7.0f)
                << "unit " << u->UnitId << " at " << p.x << ", " << p.y;
        }
        const content::ArmyHud& hud = *game.G.Army;
        ASSERT_GE(hud.ShownBadges(), 1);
        int players = 0;
        for (int i = 0; i < hud.ShownBadges(); ++i) {
            if (hud.BadgeAt(i).Player) {
                ++players;
                EXPECT_EQ(hud.BadgeAt(i).Count, c.Units);
            }
        }
        // Exactly one of the badges belongs to the player; the others are computer squads that
        // happen to be in view.
        EXPECT_EQ(players, 1);
        EXPECT_EQ(hud.LastRise(), 0);  // a starting squad has not risen
    }
}

// Lets the autopilot play and compares the HUD with the simulation after each presented frame. The
// expected values are gathered before the step, because that step shows the world as it stood
// beforehand.
TEST(ArmyHud, BadgesCountLivingUnitsRisesShowAsPlusNAndArrowsStayOnScreen) {
    HudGame game(720, 1280, 8, true);
    game.G.Game->StartGame();
    const content::ArmyHud& hud = *game.G.Army;
    std::set<std::uint32_t> squadIds;
    int risesSeen = 0;
    int risenTotal = 0;
    int expectedTotal = 0;
    int framesWithArrows = 0;
    int badgeChecks = 0;
    // Badge and arrow positions are on a canvas 1080 units high, so the width in those units is
    // 720 x 1080 / 1280 = 607.5.
    const float width = 720.0f / (1280.0f / 1080.0f);
    // 3600 frames are one minute of play; the loop also ends when the game does.
    for (int frame = 0; frame < 3600 && game.G.Game->GameStarted(); ++frame) {
        // What this frame presents: the world as the last tick left it.
        std::set<std::uint32_t> now;
        for (const sim::Unit* u : game.Human().Units) {
            if (u->IsAlive()) {
                now.insert(u->UnitId);
            }
        }
        // Taken here because now is moved into squadIds further down, while the badge check still
        // needs the count.
        const int living = static_cast<int>(now.size());
        std::multiset<int> computerCounts;
        for (const auto& p : game.G.Game->GameWorld->Players()) {
            if (p->IsAi() && Living(*p) > 0) {
                computerCounts.insert(Living(*p));
            }
        }
        const std::uint32_t before = game.G.Game->CurrentFrame;
        const std::int32_t lastRise = hud.LastRise();
        game.Eng.Step(1);
        // Without a newly presented frame there is nothing to compare. squadIds stays as it was,
        // so the next comparison runs from one presented frame to the next.
        if (game.G.Game->CurrentFrame == before || !game.G.Game->GameStarted()) {
            continue;
        }
        // The units that joined the squad in this frame, from the squad's own list.
        int joined = 0;
        for (std::uint32_t id : now) {
            // Compares ids, not sizes: a frame that gains 3 units and loses 2 must show +3,
            // although the squad grew by only 1.
            joined += squadIds.count(id) == 0 ? 1 : 0;
        }
        // On the first presented frame every id is new, but a starting squad does not count as a
        // rise.
        const bool first = squadIds.empty();
        squadIds = std::move(now);
        if (!first && joined > 0) {
            ++risesSeen;
            expectedTotal += joined;
            EXPECT_EQ(hud.LastRise(), joined);
            risenTotal += hud.LastRise();
            EXPECT_GT(hud.PlayerBadgeScale(), 1.05f) << "the badge pulses";
        } else {
            EXPECT_EQ(hud.LastRise(), lastRise) << "no rise, no new +N";
        }

        // Every badge shows a squad's living count; the player's is its own squad's.
        for (int i = 0; i < hud.ShownBadges(); ++i) {
            const content::ArmyHud::BadgeView b = hud.BadgeAt(i);
            if (b.Player) {
                EXPECT_EQ(b.Count, living);
            } else {
                // A computer badge is matched by its number alone: it passes if some living
                // computer squad has that size.
                EXPECT_GT(computerCounts.count(b.Count), 0u)
                    << "badge " << b.Count << " matches no computer squad";
            }
            EXPECT_GE(b.Position.x, 0.0f);
            EXPECT_LE(b.Position.x, width);
            ++badgeChecks;
        }
        // Arrows lie inside the screen, clear of the score at the top.
        EXPECT_LE(hud.ShownArrows(), content::ArmyHud::MaxArrows);
        framesWithArrows += hud.ShownArrows() > 0 ? 1 : 0;
        for (int i = 0; i < hud.ShownArrows(); ++i) {
            const Vec2 at = hud.ArrowAt(i).Position;
            EXPECT_GT(at.x, 40.0f);
            EXPECT_LT(at.x, width - 40.0f);
            EXPECT_GT(at.y, 40.0f);
            EXPECT_LT(at.y, 1080.0f - 140.0f);
            // Checks each arrow against the ones before it, which covers every pair once.
            for (int k = 0; k < i; ++k) {
                EXPECT_GE(glm::distance(at, hud.ArrowAt(k).Position), 110.0f) << "arrows overlap";
            }
        }
        // Three rises and one frame with arrows are enough, which usually spares the rest of the
        // minute.
        if (risesSeen >= 3 && framesWithArrows > 0) {
            break;
        }
    }
    // Without these last checks, a game in which nothing happened would pass.
    EXPECT_GE(risesSeen, 1) << "no computer squad rose into the player's within a minute";
    EXPECT_EQ(risenTotal, expectedTotal);
    EXPECT_GT(framesWithArrows, 0);
    EXPECT_GT(badgeChecks, 0);
}

TEST(ArmyHud, AWipedOutSquadGetsAShortDefeatMoment) {
    HudGame game(1280, 720, 5, false);
    game.G.Game->StartGame();
    for (int i = 0; i < 30; ++i) {
        game.Eng.Step(1);
    }
    const content::ArmyHud& hud = *game.G.Army;
    // A negative age means that no defeat moment is running.
    EXPECT_LT(hud.DefeatAge(), 0.0f);
    EXPECT_EQ(hud.DefeatOpacity(), 0.0f);
    for (sim::Unit* u : game.Human().Units) {
        u->SetHealth(0.0f);
    }
    float peak = 0.0f;
    float shake = 0.0f;
    int shown = 0;
    // Takes the highest values over one second, since opacity and shake rise and fade again and a
    // single frame could miss their peaks.
    for (int i = 0; i < 60; ++i) {
        game.Eng.Step(1);
        peak = std::max(peak, hud.DefeatOpacity());
        shake = std::max(shake, game.G.Mover->ShakeLevel());
        shown += hud.DefeatAge() >= 0.0f ? 1 : 0;
    }
    EXPECT_GT(shown, 0) << "no defeat moment";
    EXPECT_GT(peak, 0.9f);
    EXPECT_GT(shake, 0.3f);  // the jolt of the defeat
    // Two more seconds, three in all since the squad fell, by which time the moment must have
    // ended.
    for (int i = 0; i < 120; ++i) {
        game.Eng.Step(1);
    }
    EXPECT_LT(hud.DefeatAge(), 0.0f) << "over after DefeatSeconds";
    EXPECT_EQ(hud.DefeatOpacity(), 0.0f);
}

TEST(MusicIntensity, TargetFollowsTheFightingUnits) {
    const struct {
        int Fighting;
        // The level climbs in a straight line from 6 fighting units to 40 and is held within 0 and
        // 1: 23 units give (23 - 6) / 34 = 0.5.
        float Level;
    } cases[] = {{0, 0.0f}, {6, 0.0f}, {23, 0.5f}, {40, 1.0f}, {300, 1.0f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(content::MusicIntensity::TargetLevel(c.Fighting), c.Level, 1e-5f) << c.Fighting;
    }
}

TEST(MusicIntensity, TheDriveLayerStartsWithTheBattleMusicAndSwellsInFights) {
    // With music off the fight must still raise the intensity level, while the layer's volume
    // stays at 0.
    for (bool musicOn : {true, false}) {
        SCOPED_TRACE(musicOn ? "music on" : "music off");
        Preferences::SetStore(std::make_shared<MemoryPreferenceStore>());
        SaveData::ResetCache();
        // Saved before the scene is built, so the battle starts with this setting.
        SaveData::SetMusic(musicOn);
        TouchInput::MoveInput = Vec2(0.0f);
        HeadlessEngine eng{1.0f / 60.0f};
        // Installed before the scene is built, so the plays made at its start are on record.
        auto audio = HeadlessAudio::Install(eng.GetEngine());
        content::GameSettings settings;
        settings.AutoPlay = false;
        settings.AutoPilot = true;
        settings.StartUnitCount = 40;
        const content::GameScene g = content::BuildGameScene(eng.GetScene(), Asset(), settings);
        eng.Step(2);
        const content::SoundClips& clips = content::GameClips();
        ASSERT_EQ(audio->PlayCount(clips.BattleDrive), 1u);
        // The two start values differ, so the comparison below fails if neither clip was played.
        double musicAt = -1.0, layerAt = -2.0;
        for (const auto& play : audio->Plays()) {
            musicAt = play.Clip == clips.BattleMusic ? play.Time : musicAt;
            layerAt = play.Clip == clips.BattleDrive ? play.Time : layerAt;
        }
        EXPECT_EQ(layerAt, musicAt) << "the layer starts in step with the music";
        EXPECT_EQ(g.MusicLayer->Volume(), 0.0f);

        g.Game->StartGame();
        float peak = 0.0f;
        float largestStep = 0.0f;
        float last = g.MusicLayer->Volume();
        // Up to 5400 frames, or 90 seconds, ending as soon as the level has reached one half.
        for (int frame = 0; frame < 60 * 90 && peak < 0.5f; ++frame) {
            eng.Step(1);
            peak = std::max(peak, g.Intensity->Level());
            // The absolute difference catches sudden drops as well as sudden rises.
            largestStep = std::max(largestStep, std::abs(g.MusicLayer->Volume() - last));
            last = g.MusicLayer->Volume();
            // The layer follows the music's own volume and may reach at most LayerShare of it; the
            // small addition allows for rounding.
            EXPECT_LE(g.MusicLayer->Volume(),
                      g.Music->Volume() * content::MusicIntensity::LayerShare + 1e-6f);
        }
        EXPECT_GT(peak, 0.5f) << "no fierce fight within 90 seconds";
        // Ramps, not jumps: a frame moves the volume by at most 1/60 of a full fade in.
        EXPECT_LE(largestStep, content::MusicIntensity::LayerShare / 60.0f /
                                       content::MusicIntensity::FadeInSeconds +
                                   1e-4f);
        if (!musicOn) {
            EXPECT_EQ(g.MusicLayer->Volume(), 0.0f);
        }
        SaveData::ResetCache();
    }
}
