// The game controller on the headless backend with the real world: scene start,
// frame presentation, the game operations, lost games and the preference saves.

#include <gtest/gtest.h>

#include <set>

#include "GameTestScene.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "net/Packets.h"
#include "presentation/TerrainManager.h"

using namespace engine;
using testkit::GameScene;

namespace {

// Builds one unit entry of a hand-made frame. The unit belongs to the player and has full health
// unless a test passes another value, such as 0 for a fallen one.
sim::UnitData Unit(std::uint32_t id, std::int32_t mesh, Vec2 pos, float health = 1.0f) {
    sim::UnitData d;
    d.UnitId = id;
    d.MeshId = mesh;
    d.Position = pos;
    d.Health = health;
    d.PlayerOwned = true;
    return d;
}

// PlayerUnits is set apart from the unit list, so Frame({}) means a squad of five with nobody in
// view. Tests that need a lost game, a score or positions set those fields afterwards.
sim::GameFrame Frame(std::vector<sim::UnitData> units, std::int32_t playerUnits = 5) {
    sim::GameFrame f;
    f.Units = std::move(units);
    f.PlayerUnits = playerUnits;
    f.TickRate = 50.0f;
    return f;
}

// Two samples are enough, since the tests look at which clip was played and where, not at its
// sound.
AudioClipPtr Clip(const std::string& name) {
    const float samples[2] = {0.0f, 0.25f};
    return AudioClip::FromFloat(name, samples, 1, 8000);
}

// Runs a packet through its own serializer and copies the result, because the writer goes away
// when the function returns.
template <class P>
std::vector<std::uint8_t> Bytes(const P& packet) {
    net::PayloadWriter w;
    packet.Serilize(w);
    return std::vector<std::uint8_t>(w.Data().begin(), w.Data().end());
}

// Feeds the bytes straight into the client's receiving method, so the co-op tests can act as the
// server without one running.
void Receive(net::NetworkGame& network, const std::vector<std::uint8_t>& bytes) {
    net::PayloadReader r(bytes);
    network.NetworkReceive(r);
}

// One co-op step as the server sends it: the time to advance plus stick and view radius of both
// players, so a single packet is enough for a whole tick.
net::FramePacket Step(float dt, Vec2 p1, float v1, Vec2 p2, float v2) {
    net::FramePacket f;
    f.DeltaTime = dt;
    f.Player1X = p1.x;
    f.Player1Y = p1.y;
    f.Player1View = v1;
    f.Player2X = p2.x;
    f.Player2Y = p2.y;
    f.Player2View = v2;
    return f;
}

}  // namespace

TEST(MainGame, SceneStartMakesAWarmPoolPerKindUnderTheController) {
    GameScene s;
    s.Eng.Step(1);
    // Pools are keyed by mesh id, so their number equals the number of unit kinds as long as no id
    // repeats.
    ASSERT_EQ(s.Game->UnitsPool().size(), s.Data->Units.size());
    for (const sim::UnitPrototype& p : s.Data->Units) {
        ObjectPool* pool = s.Game->UnitsPool().at(p.MeshId).Get();
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->Object()->Parent(), s.Game->Object());
        EXPECT_EQ(pool->Object()->Name(), "Pool[" + p.Name + "]");
        EXPECT_EQ(pool->Object()->Children().size(), 1u);  // one copy per frame
    }
    // Filling stops at 35 copies. With no unit on screen, the reserve and the children of the pool
    // must be the same number.
    s.Eng.Step(MainGame::PoolWarmUp);
    for (const auto& [mesh, pool] : s.Game->UnitsPool()) {
        EXPECT_EQ(pool->Object()->Children().size(), 35u);
        EXPECT_EQ(pool->ReservedCount(), 35u);
    }
    EXPECT_TRUE(s.Network->OnFrame.HasHandlers());
    EXPECT_FALSE(s.Game->GameStarted());
    // Outside a game the tutorial stage reads -1, the same value that a frame uses to say the
    // tutorial is over.
    EXPECT_EQ(s.Game->TutorialScene(), -1);
}

TEST(MainGame, ARepeatedMeshIdStopsTheStartUpThere) {
    auto data = testkit::LoadAsset();
    ASSERT_GE(data->Units.size(), 3u);
    // The second kind takes the id of the first, so its pool would have the same key. The start-up
    // stops at that point, before the third kind and before the subscription to co-op frames.
    data->Units[1].MeshId = data->Units[0].MeshId;
    GameScene s(data);
    LogCapture log;
    s.Eng.Step(1);
    EXPECT_EQ(s.Game->UnitsPool().size(), 1u);  // only the first kind's
    EXPECT_TRUE(log.ContainsSubstring("MeshId"));
    EXPECT_FALSE(s.Network->OnFrame.HasHandlers());  // no co-op frames either
}

TEST(MainGame, FramesBindVisualsByIdAndReleaseThoseThatAreGone) {
    GameScene s;
    // The pools are full before the first frame, so the reserve counts at the end can show that
    // each borrowed visual came back.
    s.Eng.Step(MainGame::PoolWarmUp + 1);
    MainGame& g = *s.Game;
    const std::int32_t a = s.Data->Units[0].MeshId, b = s.Data->Units[1].MeshId;

    MainGameAccess::ProcessFrame(
        g, Frame({Unit(1, a, Vec2(0, 0)), Unit(2, b, Vec2(3, 0)), Unit(3, a, Vec2(0, 3))}));
    ASSERT_EQ(g.UnitsVisual().size(), 3u);
    UnitVisual* v1 = g.GetUnit(1);
    UnitVisual* v2 = g.GetUnit(2);
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v1->Object()->Parent(), g.UnitsPool().at(a)->Object());
    EXPECT_EQ(v2->Object()->Parent(), g.UnitsPool().at(b)->Object());
    // A visual carries the number of the frame that last showed it, which tells those still in use
    // from those the new frame left out.
    EXPECT_EQ(v1->UpdateFrame, g.CurrentFrame);
    EXPECT_EQ(v2->TargetPosition(), Vec2(3, 0));
    EXPECT_EQ(g.GetUnit(4), nullptr);

    // Unit 2 left the camera rectangle: its visual goes back in this very frame.
    MainGameAccess::ProcessFrame(g, Frame({Unit(1, a, Vec2(0.1f, 0)), Unit(3, a, Vec2(0, 3))}));
    EXPECT_EQ(g.UnitsVisual().size(), 2u);
    EXPECT_EQ(g.GetUnit(1), v1);  // the same visual every frame
    EXPECT_EQ(g.GetUnit(2), nullptr);
    EXPECT_FALSE(v2->Object()->ActiveSelf());
    // A returned visual lies on top of the pool and is the next to be handed out. That is why unit
    // 2 gets the very same object when it comes back.
    EXPECT_EQ(g.UnitsPool().at(b)->Top(), v2->Object());

    // Back again: bound to a visual from the pool again (the one just returned).
    MainGameAccess::ProcessFrame(g, Frame({Unit(2, b, Vec2(4, 0)), Unit(1, a, Vec2(0.2f, 0))}));
    EXPECT_EQ(g.GetUnit(2), v2);
    EXPECT_TRUE(v2->Object()->ActiveSelf());
    EXPECT_EQ(g.GetUnit(3), nullptr);
    for (const auto& [id, visual] : g.UnitsVisual()) {
        EXPECT_EQ(visual->UpdateFrame, g.CurrentFrame) << id;
    }

    // An empty frame releases what is left. Both reserves are back at 35, so no visual was lost
    // and none was made in addition.
    MainGameAccess::ProcessFrame(g, Frame({}));
    EXPECT_TRUE(g.UnitsVisual().empty());
    EXPECT_EQ(g.UnitsPool().at(a)->ReservedCount(), 35u);
    EXPECT_EQ(g.UnitsPool().at(b)->ReservedCount(), 35u);
}

// The squad is compared with the previous frame, not with its largest size: after 9 and 3, a frame
// of 4 chimes again although 4 is below 9. The count starts at 0, so the first frame of 5 chimes
// as well.
TEST(MainGame, RiseSoundOncePerGrowingFrameAboveTheSquadsCentre) {
    GameScene s;
    s.Eng.Step(1);
    s.Game->RiseSounds = {Clip("rise1"), Clip("rise2")};
    // PlayerUnits of successive frames and whether the chime plays.
    const struct {
        std::int32_t Units;
        bool Plays;
    } frames[] = {{5, true}, {5, false}, {9, true}, {3, false}, {4, true}, {0, false}, {5, true}};
    std::size_t plays = 0;
    for (const auto& f : frames) {
        sim::GameFrame frame = Frame({}, f.Units);
        frame.CameraPosition = Vec2(7, -2);
        frame.FriendPosition = frame.CameraPosition;
        MainGameAccess::ProcessFrame(*s.Game, frame);
        plays += f.Plays ? 1 : 0;
        // Checked after each frame, so a missing chime and a surplus one cannot cancel each other
        // out.
        ASSERT_EQ(s.Audio->Plays().size(), plays) << "PlayerUnits " << f.Units;
    }
    const auto& last = s.Audio->Plays().back();
    EXPECT_TRUE(last.Positional);
    // The ground position (7, -2) becomes x and z of the world, and the sound is placed 3 above
    // it.
    EXPECT_EQ(last.Position, Vec3(7, 3, -2));
    EXPECT_TRUE(last.Clip == s.Game->RiseSounds[0] || last.Clip == s.Game->RiseSounds[1]);

    // Sound off, or no clips: silence.
    MainGameAccess::ProcessFrame(*s.Game, Frame({}, 0));
    // The frame of 0 just before lowers the count, so that 8 here and 12 below are both growth
    // that would chime.
    SaveData::SetSound(false);
    MainGameAccess::ProcessFrame(*s.Game, Frame({}, 8));
    SaveData::SetSound(true);
    s.Game->RiseSounds.clear();
    MainGameAccess::ProcessFrame(*s.Game, Frame({}, 12));
    EXPECT_EQ(s.Audio->Plays().size(), plays);
    // The count follows the frames even in silence, so sound that is switched on later does not
    // chime for growth that is long past.
    EXPECT_EQ(MainGameAccess::OldPlayerCount(*s.Game), 12);
}

TEST(MainGame, BestScoreOnlyRises) {
    GameScene s;
    // Stored before the first step, so the scene starts with a best of 100 that the first score of
    // 50 must leave alone.
    s.Store->SetFloat("_bestScore", 100.0f);
    s.Eng.Step(1);
    const struct {
        float Score;
        float Best;
    } frames[] = {{50.0f, 100.0f}, {150.0f, 150.0f}, {120.0f, 150.0f}, {151.5f, 151.5f}};
    for (const auto& f : frames) {
        sim::GameFrame frame = Frame({});
        frame.Score = f.Score;
        // The shown score follows the frame in both directions, as 150 then 120 shows, while the
        // best stays at 150 until 151.5 passes it.
        MainGameAccess::ProcessFrame(*s.Game, frame);
        EXPECT_EQ(s.Game->Score(), f.Score);
        EXPECT_EQ(SaveData::BestScore(), f.Best);
    }
    EXPECT_EQ(s.Store->GetFloat("_bestScore", 0.0f), 151.5f);  // held, not yet flushed
    EXPECT_EQ(s.Store->FlushCount(), 0);
}

TEST(MainGame, AFrameWithStageMinusOneEndsTheTutorialForGood) {
    GameScene s;
    s.Eng.Step(1);
    ASSERT_TRUE(SaveData::FirstRun());
    s.Game->StartGame();
    EXPECT_TRUE(s.World()->TutorialMode());
    ASSERT_TRUE(s.StepFrames(3));
    EXPECT_EQ(s.Game->TutorialScene(), 0);  // the stick rests: stage 0
    EXPECT_TRUE(SaveData::FirstRun());

    sim::GameFrame over = Frame({});
    // A stage of -1 in a presented frame is the signal that clears the first-run flag.
    over.TutorialScene = -1;
    MainGameAccess::ProcessFrame(*s.Game, over);
    EXPECT_FALSE(SaveData::FirstRun());
    // The flag must outlast the game: the reset and new start give a world without tutorial mode.
    s.Game->ResetGame();
    s.Game->StartGame();
    EXPECT_FALSE(s.World()->TutorialMode());
}

TEST(MainGame, SoloTicksAtAClampedStepAndTheGameStartsWhereTheCameraLooks) {
    GameScene s;
    // Set before the game starts, because StartGame places the squad around the point the camera
    // looks at.
    s.Camera->TargetPostion = Vec2(40, 40);
    s.Eng.Step(1);
    s.Game->StartGame();
    for (const sim::Unit* u : s.World()->RealPlayers()[0]->Units) {
        EXPECT_LT(glm::distance(u->Position(), Vec2(40, 40)), 3.0f);
    }
    // The step is held between 0.015 s and 0.02 s. A frame of 0.005 s is raised to 0.015 s, about
    // 66.7 ticks a second; one of 0.1 s is cut to 0.02 s, which is 50; 1/60 s lies between the
    // bounds and passes unchanged.
    const struct {
        float FrameTime;
        double TickRate;
    } cases[] = {{0.02f, 50.0}, {0.005f, 1.0 / 0.015}, {0.1f, 50.0}, {1.0f / 60.0f, 60.0}};
    for (const auto& c : cases) {
        s.Eng.FrameTime = c.FrameTime;
        // The first of the two frames may still present a tick made with the previous frame time.
        ASSERT_TRUE(s.StepFrames(2));
        EXPECT_NEAR(s.Game->TickRate(), c.TickRate, 1e-3) << c.FrameTime;
    }
}

TEST(MainGame, TheStickAndTheViewGoToTheSoloWorld) {
    GameScene s;
    s.Eng.Step(1);
    s.Game->StartGame();
    TouchInput::MoveInput = Vec2(0.3f, -0.4f);
    s.Eng.Step(2);
    ASSERT_EQ(s.World()->Input().size(), 1u);
    EXPECT_EQ(s.World()->Input()[0].Input(), Vec2(0.3f, -0.4f));
    EXPECT_GT(s.Camera->ViewRadius, 0.0f);
    // The view range handed to the world is the camera's own radius, so simulation and camera
    // agree on how far the player sees.
    EXPECT_EQ(s.World()->Input()[0].ViewRange(), s.Camera->ViewRadius);
}

TEST(MainGame, LostSoloGamesReportWhetherTheyMayContinue) {
    GameScene s;
    std::vector<bool> ends;
    // The handler records the flag of each loss, so both the number of game ends and the
    // permission to continue are checked.
    s.Game->OnGameEnd.Subscribe([&](bool canContinue) { ends.push_back(canContinue); });
    s.Eng.Step(1);
    s.Game->StartGame();
    ASSERT_TRUE(s.StepFrames(5));
    EXPECT_GT(s.Game->TickRate(), 0.0);

    // A failing tick hands out a lost frame, which counts like any lost game.
    // (The tick already made at the end of the last frame is presented first.)
    LogCapture log;
    s.World()->ObservePlayer = 5;
    ASSERT_TRUE(s.StepFrames(2));
    ASSERT_EQ(ends, std::vector<bool>{true});
    // The lost frame brings a tick rate of 0, unlike the positive rate of a running game.
    EXPECT_EQ(s.Game->TickRate(), 0.0);
    EXPECT_TRUE(s.Game->GameStarted());  // world stopped, last frame shown
    EXPECT_FALSE(s.World()->IsWorking());
    EXPECT_TRUE(s.Game->UnitsVisual().empty());

    // Continued after the ad: the nearest computer squad joins and the world ticks.
    s.World()->ObservePlayer = 0;
    // Both sizes are taken before the continue: the squad must grow, and the list of players must
    // be one shorter, as the joining squad is no longer a player of its own.
    const std::size_t before = s.World()->RealPlayers()[0]->Units.size();
    const std::size_t squads = s.World()->Players().size();
    s.Game->AdGame();
    EXPECT_TRUE(s.World()->IsWorking());
    EXPECT_GT(s.World()->RealPlayers()[0]->Units.size(), before);
    EXPECT_EQ(s.World()->Players().size(), squads - 1);
    ASSERT_TRUE(s.StepFrames(3));
    EXPECT_FALSE(s.Game->UnitsVisual().empty());

    // The second loss of the same game reports false: one continue is what a game allows.
    s.World()->ObservePlayer = 5;
    ASSERT_TRUE(s.StepFrames(2));
    EXPECT_EQ(ends, (std::vector<bool>{true, false}));

    // A new game may be continued again.
    s.Game->ResetGame();
    s.Game->StartGame();
    EXPECT_TRUE(MainGameAccess::FirstLose(*s.Game));
}

TEST(MainGame, AResetDuringTheGameEndLeavesNothingOfTheLostFrame) {
    GameScene s;
    s.Eng.Step(MainGame::PoolWarmUp + 1);
    s.Game->StartGame();
    ASSERT_TRUE(s.StepFrames(2));
    s.Game->OnGameEnd.Subscribe([&](bool) { s.Game->ResetGame(); });
    const std::int32_t mesh = s.Data->Units[0].MeshId;
    sim::GameFrame lost = Frame({Unit(1, mesh, Vec2(1, 1)), Unit(2, mesh, Vec2(2, 2))}, 0);
    lost.GameFinished = true;
    lost.Score = 77.0f;
    lost.TutorialScene = 2;
    MainGameAccess::ProcessFrame(*s.Game, lost);
    EXPECT_FALSE(s.Game->GameStarted());
    EXPECT_TRUE(s.Game->UnitsVisual().empty());
    EXPECT_EQ(s.Game->Score(), 0.0f);
    EXPECT_EQ(s.Game->TutorialScene(), -1);
    // The lost frame's own points were the player's: the best had them before the end.
    EXPECT_EQ(SaveData::BestScore(), 77.0f);
    for (const auto& [id, pool] : s.Game->UnitsPool()) {
        for (GameObject* visual : pool->Object()->Children()) {
            EXPECT_FALSE(visual->ActiveSelf());
        }
        EXPECT_EQ(pool->ReservedCount(), pool->Object()->Children().size());
    }
}

// The game-end handler sees the lost frame's own score, and the best has it already.
TEST(MainGame, TheGameEndSeesTheLostFramesScore) {
    GameScene s;
    s.Eng.Step(MainGame::PoolWarmUp + 1);
    s.Game->StartGame();
    ASSERT_TRUE(s.StepFrames(2));
    float seen = -1.0f;
    float bestSeen = -1.0f;
    s.Game->OnGameEnd.Subscribe([&](bool) {
        seen = s.Game->Score();
        bestSeen = SaveData::BestScore();
    });
    const std::int32_t mesh = s.Data->Units[0].MeshId;
    sim::GameFrame before = Frame({Unit(1, mesh, Vec2(1, 1))}, 0);
    before.Score = 10.0f;
    MainGameAccess::ProcessFrame(*s.Game, before);
    sim::GameFrame lost = Frame({Unit(1, mesh, Vec2(1, 1))}, 0);
    lost.GameFinished = true;
    lost.Score = 25.0f;
    MainGameAccess::ProcessFrame(*s.Game, lost);
    EXPECT_EQ(seen, 25.0f);
    EXPECT_EQ(bestSeen, 25.0f);
}

// The counterpart to the reset during the game end: with a handler that only counts, the same kind
// of frame is presented to its end, with score, best score and visuals.
TEST(MainGame, ALostFrameNobodyResetsStaysOnScreen) {
    GameScene s;
    s.Eng.Step(1);
    int ends = 0;
    s.Game->OnGameEnd.Subscribe([&](bool) { ++ends; });
    const std::int32_t mesh = s.Data->Units[0].MeshId;
    // The unit has no health left and is shown all the same, because the frame lists it.
    sim::GameFrame lost = Frame({Unit(1, mesh, Vec2(1, 1), 0.0f)}, 0);
    lost.GameFinished = true;
    lost.Score = 77.0f;
    MainGameAccess::ProcessFrame(*s.Game, lost);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(s.Game->Score(), 77.0f);
    EXPECT_EQ(SaveData::BestScore(), 77.0f);
    EXPECT_EQ(s.Game->UnitsVisual().size(), 1u);
}

TEST(MainGame, PauseResumeAndContinueOnlyActOnASoloWorld) {
    GameScene s;
    s.Eng.Step(1);
    // No world: nothing happens.
    s.Game->PauseGame();
    s.Game->ResumeGame();
    s.Game->AdGame();
    EXPECT_FALSE(s.Game->GameStarted());

    s.Game->StartGame();
    ASSERT_TRUE(s.StepFrames(2));
    s.Game->PauseGame();
    EXPECT_FALSE(s.World()->IsWorking());
    // After a pause one more tick is still presented. These steps let it through before the frozen
    // values are taken.
    s.Eng.Step(3);
    const std::uint32_t frozen = s.Game->CurrentFrame;
    const float gameTime = s.World()->GameTime();
    s.Eng.Step(5);
    EXPECT_EQ(s.Game->CurrentFrame, frozen);
    EXPECT_EQ(s.World()->GameTime(), gameTime);
    s.Game->ResumeGame();
    s.Game->ResumeGame();  // already running: still one tick per frame
    s.Eng.Step(10);
    // Ten frames of 0.02 s give 0.2 s. A second tick routine left over from the double resume
    // would give more.
    EXPECT_NEAR(s.World()->GameTime() - gameTime, 10 * 0.02f, 1e-4f);

    // Co-op: pause, resume and continue do nothing.
    s.Game->ResetGame();
    s.Game->StartCoop("");
    ASSERT_TRUE(s.Game->Coop);
    ASSERT_TRUE(s.World()->IsWorking());
    // The world is shared with the partner, so one player may not stop it; the call must leave it
    // running.
    s.Game->PauseGame();
    EXPECT_TRUE(s.World()->IsWorking());
    s.Game->AdGame();  // would raise "Only for solo" on the world
    s.Game->ResumeGame();
    EXPECT_TRUE(s.World()->IsWorking());
}

// However a solo world is stopped and started again within one frame, it keeps one
// tick routine: 10 frames of 0.02 s advance the game by 0.2 s.
TEST(MainGame, StoppingAndStartingInOneFrameKeepsOneTickPerFrame) {
    const struct {
        const char* Name;
        bool ContinueFromTheGameEnd;  // else pause and resume
    } cases[] = {{"pause and resume", false}, {"continue at once from the game end", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        GameScene s;
        int ends = 0;
        // AdGame is called from inside the game end, so the world is stopped and started again
        // before the frame is over. That is the moment at which an old tick routine could live on
        // beside the new one.
        s.Game->OnGameEnd.Subscribe([&](bool) {
            ++ends;
            s.Game->AdGame();
        });
        SaveData::SetFirstRun(false);  // computer squads fight only outside the tutorial
        s.Eng.Step(1);
        s.Game->StartGame();
        ASSERT_TRUE(s.StepFrames(2));
        if (c.ContinueFromTheGameEnd) {
            // All but one of the squad go over to a computer squad and strike down the
            // last one, which has next to no health left: the game is lost.
            sim::Player* computer = nullptr;
            for (const auto& p : s.World()->Players()) {
                // Keeps the last computer player of the list; which one it is does not matter
                // here.
                computer = p->IsAi() ? p.get() : computer;
            }
            ASSERT_NE(computer, nullptr);
            // A copy, because Rise moves units to another player while the loop runs.
            const std::vector<sim::Unit*> squad = s.World()->RealPlayers()[0]->Units;
            ASSERT_GE(squad.size(), 2u);
            for (std::size_t i = 1; i < squad.size(); ++i) {
                squad[i]->Rise(*computer);
            }
            // Unit 0 was left out of the loop above and is the whole squad now, so its death loses
            // the game.
            squad[0]->SetHealth(0.001f);
            // Fighting takes an unknown number of frames. The loop stops at the first loss and
            // gives up after 300, where the assertion then fails.
            for (int i = 0; i < 300 && ends == 0; ++i) {
                s.Eng.Step(1);
            }
            ASSERT_EQ(ends, 1);
        } else {
            s.Game->PauseGame();
            s.Game->ResumeGame();
        }
        ASSERT_TRUE(s.World()->IsWorking());
        const float gameTime = s.World()->GameTime();
        // One routine advances the game by 0.2 s in these ten frames; two would advance it by 0.4
        // s.
        s.Eng.Step(10);
        EXPECT_NEAR(s.World()->GameTime() - gameTime, 10 * 0.02f, 1e-4f);
    }
}

TEST(MainGame, CoopStepsCarryBothPlayersInputsAndFollowTheLocalSquad) {
    GameScene s;
    s.Eng.Step(1);
    s.Game->StartCoop("");
    EXPECT_EQ(s.Camera->TargetPostion, Vec2(50, 50));
    EXPECT_TRUE(s.Network->EndpointRunning());  // Create() connects
    net::ReadyPacket ready;
    // Player numbers start at 0, so 1 makes this device the second player, and the checks can tell
    // the local squad from the first one.
    ready.PlayerNum = 1;
    Receive(*s.Network, Bytes(ready));
    ASSERT_EQ(s.Network->NetworkState, net::NetworkState::Waiting);

    Receive(*s.Network, Bytes(Step(0.02f, Vec2(0.5f, 0), 11.0f, Vec2(0, -1), 12.0f)));
    // Receiving the step already selects the observed squad and queues the input; the world itself
    // moves on with the next engine frame.
    EXPECT_EQ(s.World()->ObservePlayer, 1);
    EXPECT_EQ(s.World()->QueuedCoopSteps(), 1u);
    ASSERT_TRUE(s.StepFrames(1));
    ASSERT_EQ(s.World()->Input().size(), 2u);
    EXPECT_EQ(s.World()->Input()[0].Input(), Vec2(0.5f, 0));  // player 1
    EXPECT_EQ(s.World()->Input()[0].ViewRange(), 11.0f);
    EXPECT_EQ(s.World()->Input()[1].Input(), Vec2(0, -1));  // player 2
    EXPECT_EQ(s.World()->Input()[1].ViewRange(), 12.0f);
    // The time comes from the packet and not from the local frame, which keeps both devices on the
    // same clock.
    EXPECT_EQ(s.World()->GameTime(), 0.02f);
    // The local squad is player 2's: the co-op squads start around (0, 0) and (5, 0).
    EXPECT_LT(glm::distance(s.Camera->TargetPostion, s.World()->RealPlayers()[1]->AveragePosition),
              1e-4f);
    EXPECT_FALSE(s.Game->UnitsVisual().empty());
    // Without steps the world stands.
    s.Eng.Step(5);
    EXPECT_EQ(s.World()->GameTime(), 0.02f);
}

TEST(MainGame, TheCoopArrowPointsAtTheOtherSquad) {
    GameScene s;
    s.Eng.Step(1);
    // The angle is that of the line from the own squad to the other: (0, 5) gives 90 degrees and
    // (-3, -3) gives -135. The third case is about 0.07 apart and relies on the arrow still
    // pointing where the second case left it, so the order matters.
    const struct {
        Vec2 Own, Friend;
        float Degrees;
    } cases[] = {{Vec2(0, 0), Vec2(0, 5), 90.0f},
                 {Vec2(1, 1), Vec2(-2, -2), -135.0f},
                 {Vec2(0, 0), Vec2(0.05f, 0.05f), -135.0f},  // 0.1 apart or less: keeps it
                 {Vec2(3, 0), Vec2(9, 0), 0.0f}};
    for (const auto& c : cases) {
        sim::GameFrame f = Frame({});
        f.CameraPosition = c.Own;
        f.FriendPosition = c.Friend;
        MainGameAccess::ProcessFrame(*s.Game, f);
        const Quat got = s.Arrow->GetTransform().Rotation();
        // A quaternion and its negative are the same rotation, so the absolute dot product is
        // compared with 1.
        EXPECT_NEAR(std::abs(glm::dot(got, RotationZ(c.Degrees))), 1.0f, 1e-5f) << c.Degrees;
    }
}

TEST(MainGame, ALostCoopFrameLeavesTheRoomAndRaisesNoGameEnd) {
    GameScene s;
    int ends = 0;
    s.Game->OnGameEnd.Subscribe([&](bool) { ++ends; });
    std::vector<net::EndReason> leaves;
    s.Network->OnEnd.Subscribe([&](net::EndPacket p) { leaves.push_back(p.EndReason); });
    s.Eng.Step(1);
    s.Game->StartCoop("");
    Receive(*s.Network, Bytes(net::ReadyPacket{}));
    // A good step comes first, to show that the room stays open as long as the frames are not
    // lost.
    Receive(*s.Network, Bytes(Step(0.02f, Vec2(0), 10.0f, Vec2(0), 10.0f)));
    ASSERT_TRUE(s.StepFrames(1));
    ASSERT_TRUE(leaves.empty());

    // A step the world cannot take fails the tick: a lost frame for both players.
    LogCapture log;
    sim::CoopInput broken;
    broken.DeltaTime = 0.02f;
    // One input where the co-op world expects two, so the tick fails and hands out a lost frame.
    broken.Inputs = {sim::PlayerInput()};
    s.World()->AddCoopInput(broken);
    ASSERT_TRUE(s.StepFrames(1));
    EXPECT_TRUE(log.ContainsSubstring("Wrong input 1 != 2"));
    EXPECT_EQ(leaves, std::vector<net::EndReason>{net::EndReason::PlayerLeftOrDead});
    EXPECT_EQ(s.Network->NetworkState, net::NetworkState::Disconnected);
    // OnGameEnd belongs to solo games. In co-op the end reaches listeners through the network's
    // OnEnd instead.
    EXPECT_EQ(ends, 0);
    // The loss uses up the first-lose flag here too, though no continue is offered.
    EXPECT_FALSE(MainGameAccess::FirstLose(*s.Game));

    // The client is disconnected now: a reset does not leave a second time.
    s.Game->ResetGame();
    EXPECT_EQ(leaves.size(), 1u);
    EXPECT_FALSE(s.Game->GameStarted());
}

TEST(MainGame, ResetInCoopLeavesWhileConnected) {
    GameScene s;
    std::vector<net::EndReason> leaves;
    s.Network->OnEnd.Subscribe([&](net::EndPacket p) { leaves.push_back(p.EndReason); });
    s.Eng.Step(1);
    s.Game->StartCoop("");
    Receive(*s.Network, Bytes(net::ReadyPacket{}));
    ASSERT_EQ(s.Network->NetworkState, net::NetworkState::Waiting);
    // The client is still connected, so the reset leaves the room and closes the endpoint. The
    // second reset finds it disconnected and must not raise OnEnd again.
    s.Game->ResetGame();
    EXPECT_EQ(leaves.size(), 1u);
    EXPECT_FALSE(s.Network->EndpointRunning());
    s.Game->ResetGame();
    EXPECT_EQ(leaves.size(), 1u);
    EXPECT_TRUE(s.Game->Coop);  // the last game was co-op
}

TEST(MainGame, PreferencesAreSavedWhenTheStickRestsAfterTheWait) {
    GameScene s;
    s.Eng.Step(1);
    SaveData::SetSound(false);  // something to write
    // Just short of the 15 s wait, so nothing may be written yet.
    s.Eng.StepSeconds(14.9f);
    EXPECT_EQ(s.Store->FlushCount(), 0);

    // The value compared is the squared length of the stick: 0.09 + 0.09 = 0.18. Past the wait but
    // still steering, the save is put off so that it does not fall into the play.
    TouchInput::MoveInput = Vec2(0.3f, 0.3f);  // 0.18 > 0.1: steering
    s.Eng.StepSeconds(6.0f);
    EXPECT_EQ(s.Store->FlushCount(), 0);

    TouchInput::MoveInput = Vec2(0.2f, 0.2f);  // 0.08: at rest
    const float letGo = Time::time();
    // The limit of 5 s ends the loop if the save never comes.
    while (s.Store->FlushCount() == 0 && Time::time() < letGo + 5.0f) {
        s.Eng.Step(1);
    }
    EXPECT_EQ(s.Store->FlushCount(), 1);
    // Once the wait is over the save may come up to a second after the stick is let go, plus one
    // frame of 0.02 s.
    EXPECT_LE(Time::time() - letGo, 1.0f + 0.021f);

    // Nothing changed: nothing written. The next save is 15 s later.
    s.Eng.StepSeconds(16.0f);
    EXPECT_EQ(s.Store->FlushCount(), 1);
    SaveData::SetSound(true);
    // A change alone writes nothing; it is held until the next wait has run out with the stick at
    // rest.
    s.Eng.StepSeconds(15.0f);
    EXPECT_EQ(s.Store->FlushCount(), 2);
}

TEST(MainGame, PreferencesAreSavedWhenTheAppIsPausedAndWhenItQuits) {
    GameScene s;
    s.Eng.Step(1);
    s.Game->StartGame();
    // Gives the pause something to write, since a save without changes does not flush.
    SaveData::SetBestScore(40.0f);
    s.Eng.Platform().SendPause(true);
    s.Eng.Step(1);
    EXPECT_EQ(s.Store->FlushCount(), 1);
    SaveData::SetBestScore(41.0f);
    s.Eng.Platform().SendPause(false);  // coming back writes nothing
    s.Eng.Step(1);
    EXPECT_EQ(s.Store->FlushCount(), 1);
    s.Eng.Platform().SendQuit();
    s.Eng.Step(1);
    // The new best of 41 is written on quitting, without the 15 s wait.
    EXPECT_EQ(s.Store->FlushCount(), 2);
    EXPECT_FALSE(s.Game->GameStarted());  // quitting ends the game
}

TEST(MainGame, ABattleShowsExactlyTheUnitsOfEachFrame) {
    GameScene s;
    s.Eng.Step(1);
    s.Game->StartGame();
    s.Eng.Step(1);
    TouchInput::MoveInput = Vec2(0.0f, 1.0f);  // march toward the enemies
    for (int i = 0; i < 20; ++i) {
        // Twenty rounds of half a second make about 10 s of battle, checked again and again while
        // units come into view, leave it and fall.
        s.Eng.StepSeconds(0.5f);
        // Paused, the world ticks once more and the controller presents that tick:
        // what is shown is then what the world holds.
        s.Game->PauseGame();
        s.Eng.Step(2);
        const MainGame& g = *s.Game;
        ASSERT_TRUE(g.GameStarted());
        // Two ids bound to the same visual would make this set smaller than the map.
        std::set<const UnitVisual*> distinct;
        for (const auto& [id, ref] : g.UnitsVisual()) {
            const UnitVisual* v = ref.Get();
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(v->Object()->ActiveInHierarchy());
            EXPECT_EQ(v->UpdateFrame, g.CurrentFrame);
            distinct.insert(v);
        }
        EXPECT_EQ(distinct.size(), g.UnitsVisual().size());
        // Every unit of the world in the frame's view has its visual, near its place.
        std::size_t inView = 0;
        for (const auto& u : s.World()->Units()) {
            // Looks from the world's side: each unit that has a visual is counted. If the count
            // equals the size of the map, no visual is left over for a unit the world no longer
            // has.
            if (const UnitVisual* v = g.GetUnit(u->UnitId)) {
                ++inView;
                EXPECT_LT(glm::distance(v->TargetPosition(), u->Position()), 1.0f);
            }
        }
        EXPECT_EQ(inView, g.UnitsVisual().size());
        // The pause was for the comparison alone; the world has to run again for the next round.
        s.Game->ResumeGame();
    }
    // Guards against an empty battle, in which the loops above would pass without checking
    // anything.
    EXPECT_GE(s.Game->UnitsVisual().size(), 5u);
    EXPECT_LT(s.Camera->CamRect.MaxX, 1e30f);  // a real view rectangle
    // The units stand on the ground where they are shown.
    for (const auto& [id, ref] : s.Game->UnitsVisual()) {
        // The height is looked up at the position where the visual stands now, not at its target,
        // as the two may differ while it moves.
        const Vec2 p = ref->CurrentPosition();
        EXPECT_NEAR(ref->GetTransform().Position().y, TerrainManager::GetHeight(p), 1e-3f);
    }
}
