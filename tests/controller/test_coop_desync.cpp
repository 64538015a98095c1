// The co-op desync alarm end to end: two devices, each with its own game controller,
// world and co-op client, play one game through the real relay server and compare
// their state hashes every 50 steps.

#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "GameTestScene.h"
#include "TempDir.h"
#include "engine/core/Log.h"
#include "simulation/Replay.h"

using namespace engine;

namespace {

// One device of the pair: camera, co-op client and game controller in a shared scene,
// recording its co-op replay into a folder of its own.
struct Device {
    Device(HeadlessEngine& eng, const std::shared_ptr<sim::GameData>& data,
           const testkit::ModelKit& kit, const std::string& name, int port) {
        Scene& scene = eng.GetScene();
        GameObject* camObj = scene.CreateObject(name + "Camera");
        camObj->AddComponent<Camera>()->SetAspect(16.0f / 9.0f);
        Cam = camObj->AddComponent<CameraMover>();
        Cam->CameraOffset = Vec3(0.0f, 1.2f, -1.0f);
        Network = scene.CreateObject(name + "Network")->AddComponent<net::NetworkGame>();
        Network->ServerIp = "127.0.0.1";
        Network->ServerPort = port;
        Game = scene.CreateObject(name + "Game")->AddComponent<MainGame>();
        Game->GameData = data;
        for (const sim::UnitPrototype& p : data->Units) {
            Game->UnitPrefabs.push_back(
                testkit::MakeUnitPrefab(kit, p.Name, testkit::AttackTypeOf(p)));
        }
        Game->GameCamera = Cam;
        Game->MisslePool = ObjectPool::MakePool(scene, testkit::MakeMisslePrefab(), 0);
        Game->NetworkGame = Network;
        Game->Replays.Folder = Folder.Path();
    }
    sim::World* World() const { return Game->GameWorld.Get(); }
    std::int32_t Steps() const { return World() != nullptr ? World()->CoopSteps() : 0; }
    std::filesystem::path Replay() const { return Folder.Path() / GameReplays::CoopName; }

    TempDir Folder;
    CameraMover* Cam = nullptr;
    net::NetworkGame* Network = nullptr;
    MainGame* Game = nullptr;
};

// Two devices in one game: `a` opens the room, `b` joins it with the code.
struct CoopPair {
    explicit CoopPair(const std::vector<std::string>& relayArgs)
        : Relay(relayArgs),
          A(Eng, Data, Kit, "a", Relay.Port()),
          B(Eng, Data, Kit, "b", Relay.Port()) {
        Preferences::SetStore(Store);
        SaveData::ResetCache();
        TouchInput::MoveInput = Vec2(0.0f);
        A.Network->OnRoom.Subscribe([this](std::string code) { B.Game->StartCoop(code); });
        Eng.Step(1);  // the controllers start
        A.Game->StartCoop("");
    }
    ~CoopPair() {
        A.Game->ResetGame();
        B.Game->ResetGame();
        SaveData::ResetCache();
    }

    bool PumpUntil(const std::function<bool()>& done, double seconds = 30.0) {
        return nettest::PumpUntil(Eng, done, seconds);
    }

    nettest::RelayProcess Relay;
    HeadlessEngine Eng{0.02f};
    std::shared_ptr<MemoryPreferenceStore> Store = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<sim::GameData> Data = testkit::LoadAsset();
    testkit::ModelKit Kit = testkit::MakeModelKit();
    Device A;
    Device B;
};

std::string Hex(std::uint64_t v) {
    return fmt::format("{:016x}", v);
}

std::string DesyncLine(std::int32_t step, std::uint64_t local, std::uint64_t partner) {
    return fmt::format("Desync at step {}: local {}, partner {}", step, Hex(local), Hex(partner));
}

// The figure after `label` in the relay's newest stats line, or -1.
long long RelayFigure(nettest::RelayProcess& relay, const std::string& label) {
    const std::size_t before = relay.LogText().size();
    relay.Signal(SIGUSR1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = relay.LogText();
        const auto at = text.find(label + " ", text.find("Stats:", before));
        if (text.find("Stats:", before) != std::string::npos && at != std::string::npos) {
            return std::stoll(text.substr(at + label.size() + 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace

// How device b is put out of step at a known step, and what the two recordings then
// show.
struct Perturbation {
    const char* Name;
    // Changes b's world (between two rendered frames, no step queued).
    std::function<void(sim::World&)> Apply;
    // The first step at which throng-tool desync finds the recordings apart, given the
    // steps b had ticked when it was changed; -1: the recordings agree.
    std::function<int(std::int32_t)> RecordedAt;
};

// Device b's world is changed behind the relay's back at a known step: both devices
// raise the alarm at the first hash after it, each naming its own hash as local, each
// leaves its co-op replay whole on disk, and the two replays tell what happened.
TEST(CoopDesync, APerturbedWorldIsReportedOnBothDevicesWithinFiftySteps) {
    const Perturbation cases[] = {
        // A state change no step explains (the score is part of the state and never
        // goes back, so the worlds stay apart): the recordings agree, and only b's own
        // checkpoints show that its state left the replayed one.
        {"state changed", [](sim::World& w) { w.Score += 1.0f; }, [](std::int32_t) { return -1; }},
        // A step the relay never sent (as a duplicated or mangled step would be): b's
        // recording holds it, and the finder names the step right after the change.
        {"extra step",
         [](sim::World& w) {
             sim::CoopInput c;
             c.DeltaTime = 0.01f;
             c.Inputs = {sim::PlayerInput(Vec2(1.0f, 0.0f), 10.0f),
                         sim::PlayerInput(Vec2(0.0f, 1.0f), 10.0f)};
             w.AddCoopInput(c);
         },
         [](std::int32_t at) { return at + 1; }},
    };
    for (const Perturbation& c : cases) {
        SCOPED_TRACE(c.Name);
        CoopPair p({"--countdown", "0.2", "--step-hz", "100"});
        LogCapture log;
        ASSERT_TRUE(p.PumpUntil([&] { return p.B.Steps() >= 120; })) << p.Relay.LogText();
        ASSERT_FALSE(log.ContainsSubstring("Desync"));
        ASSERT_GE(p.A.Game->Desync().Compared(), 2);  // steps 50 and 100 agreed
        ASSERT_EQ(p.B.World()->QueuedCoopSteps(), 0u);
        const std::int32_t perturbedAt = p.B.Steps();
        c.Apply(*p.B.World());
        const std::int32_t firstBad = (perturbedAt / 50 + 1) * 50;

        std::int32_t seenA = -1;
        std::int32_t seenB = -1;
        ASSERT_TRUE(p.PumpUntil([&] {
            if (seenA < 0 && p.A.Game->Desync().Found()) {
                seenA = p.A.Steps();
            }
            if (seenB < 0 && p.B.Game->Desync().Found()) {
                seenB = p.B.Steps();
            }
            return seenA >= 0 && seenB >= 0;
        })) << p.Relay.LogText();
        const DesyncReport ra = *p.A.Game->Desync().Found();
        const DesyncReport rb = *p.B.Game->Desync().Found();
        EXPECT_EQ(ra.Step, firstBad);
        EXPECT_EQ(rb.Step, firstBad);
        EXPECT_GT(firstBad, perturbedAt);
        EXPECT_LE(firstBad, perturbedAt + 50);
        // Noticed before either world went another 50 steps past the bad one.
        EXPECT_LT(seenA, firstBad + 50);
        EXPECT_LT(seenB, firstBad + 50);
        EXPECT_NE(ra.Local, ra.Partner);
        EXPECT_EQ(ra.Local, rb.Partner);
        EXPECT_EQ(ra.Partner, rb.Local);
        EXPECT_EQ(log.Count(DesyncLine(firstBad, ra.Local, ra.Partner)), 1u);
        EXPECT_EQ(log.Count(DesyncLine(firstBad, rb.Local, rb.Partner)), 1u);
        for (const Device* d : {&p.A, &p.B}) {
            EXPECT_TRUE(log.Contains("Co-op replay written to " + d->Replay().string()));
            // Whole on disk while the game goes on: every step up to the bad one is there.
            const sim::ReplayFile file = sim::ReplayFile::Read(d->Replay());
            EXPECT_FALSE(file.Truncated);
            EXPECT_GE(file.Ticks, firstBad);
        }

        // The game goes on, and the alarm is not raised again.
        const std::int32_t later = p.A.Steps() + 120;
        ASSERT_TRUE(p.PumpUntil([&] { return p.A.Steps() >= later && p.B.Steps() >= later; }));
        std::size_t lines = 0;
        for (const LogLine& l : log.Lines()) {
            lines += l.Text.starts_with("Desync at step") ? 1 : 0;
        }
        EXPECT_EQ(lines, 2u);
        EXPECT_EQ(p.A.Network->NetworkState, net::NetworkState::Playing);

        // What the two recordings say, as throng-tool desync and replay read them.
        p.A.Game->ResetGame();
        p.B.Game->ResetGame();
        const sim::ReplayFile fa = sim::ReplayFile::Read(p.A.Replay());
        const sim::ReplayFile fb = sim::ReplayFile::Read(p.B.Replay());
        const sim::DesyncResult found = sim::FindDesync(p.Eng.GetEngine(), *p.Data, fa, fb);
        const int recordedAt = c.RecordedAt(perturbedAt);
        EXPECT_EQ(found.FirstBadStep, recordedAt);
        if (recordedAt > 0) {
            ASSERT_TRUE(found.Difference.has_value());
            EXPECT_FALSE(found.Difference->Field.empty());
            EXPECT_NE(found.Difference->A, found.Difference->B);
        }
        const sim::ReplayResult replayA = sim::PlayReplay(p.Eng.GetEngine(), *p.Data, fa);
        const sim::ReplayResult replayB = sim::PlayReplay(p.Eng.GetEngine(), *p.Data, fb);
        EXPECT_EQ(replayA.FirstBadCheckpoint, -1);
        if (recordedAt < 0) {
            // (A checkpoint holds the state before its tick: after `perturbedAt` ticks
            // at the earliest.)
            EXPECT_GE(replayB.FirstBadCheckpoint, perturbedAt);
            EXPECT_LT(replayB.FirstBadCheckpoint,
                      perturbedAt + sim::ReplayWriter::TicksPerCheckpoint);
        } else {
            EXPECT_EQ(replayB.FirstBadCheckpoint, -1);  // the extra step is in the file
        }
    }
}

// Two devices in step compare every 50 steps and never raise the alarm: 1000 steps
// (20 s of play at the game's 50 steps a second), relayed ten times as fast.
TEST(CoopDesync, DevicesInStepRaiseNoAlarm) {
    CoopPair p({"--countdown", "0.2", "--step-hz", "500"});
    LogCapture log;
    TouchInput::MoveInput = Vec2(0.6f, 0.2f);  // both squads march, the battle moves
    ASSERT_TRUE(p.PumpUntil([&] { return p.A.Steps() >= 1000 && p.B.Steps() >= 1000; }, 60.0))
        << p.Relay.LogText();
    ASSERT_TRUE(p.PumpUntil([&] {
        return p.A.Game->Desync().Compared() >= 20 && p.B.Game->Desync().Compared() >= 20;
    }));
    EXPECT_FALSE(log.ContainsSubstring("Desync"));
    EXPECT_FALSE(p.A.Game->Desync().Found());
    EXPECT_FALSE(p.B.Game->Desync().Found());
    EXPECT_GE(RelayFigure(p.Relay, "state hashes passed on"), 40);
    TouchInput::MoveInput = Vec2(0.0f);
}

namespace {

// A partner of an older build: it plays (sends its stick every frame) but knows
// nothing of state hashes, neither sends them nor listens for them.
class OldPartner : public Component {
public:
    Ref<net::NetworkGame> Net;
    int Frames = 0;
    void Update() override {
        net::NetworkGame* n = Net.Get();
        if (n != nullptr && (n->NetworkState == net::NetworkState::Waiting ||
                             n->NetworkState == net::NetworkState::Playing)) {
            n->SendInput(Vec2(0.0f), 10.0f);
        }
    }
};

}  // namespace

TEST(CoopDesync, APartnerThatSendsNoHashesStillPlays) {
    nettest::RelayProcess relay({"--countdown", "0.2", "--step-hz", "200"});
    testkit::GameScene s;
    LogCapture log;
    s.Network->ServerPort = relay.Port();
    auto* old = s.Eng.GetScene().CreateObject("Old")->AddComponent<net::NetworkGame>();
    old->ServerIp = "127.0.0.1";
    old->ServerPort = relay.Port();
    auto* stick = old->Object()->AddComponent<OldPartner>();
    stick->Net = old;
    old->OnFrame.Subscribe([&](net::FramePacket) { ++stick->Frames; });
    s.Network->OnRoom.Subscribe([&](std::string code) { old->Join(code); });
    s.Eng.Step(1);
    s.Game->StartCoop("");
    ASSERT_TRUE(nettest::PumpUntil(s.Eng, [&] {
        return s.World() != nullptr && s.World()->CoopSteps() >= 300 && stick->Frames >= 300;
    })) << relay.LogText();
    // The hashes reached the old partner, which let them pass; both go on playing.
    EXPECT_GE(RelayFigure(relay, "state hashes passed on"), 5);
    EXPECT_EQ(old->NetworkState, net::NetworkState::Playing);
    EXPECT_EQ(s.Network->NetworkState, net::NetworkState::Playing);
    EXPECT_EQ(s.Game->Desync().Compared(), 0);
    EXPECT_FALSE(log.ContainsSubstring("Desync"));
    s.Game->ResetGame();
}
