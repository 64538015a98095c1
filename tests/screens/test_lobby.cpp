// The co-op lobby on the real game scene, against a real throng-relay on loopback: the
// code test of Join, a room opened, shown, copied and joined in lower case by a second
// client, the countdown, the start and the partner's leaving, a code that names no
// room, a relay that is gone, and the way back from every panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <string>
#include <vector>

#include "LobbyTestScene.h"
#include "TempDir.h"
#include "controller/MainGame.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Label.h"
#include "net/NetworkGame.h"
#include "net/PartnerStick.h"
#include "net/RelayProcess.h"
#include "net/RoomCoder.h"
#include "ui/CoopUI.h"
#include "ui/GameUI.h"

using namespace engine;
using Screen_ = GameUI::ScreenKind;

namespace {

// The panels ShownPanel() looks for. ConnectingText is not among them, so ShownPanel() answers ""
// while a client is still connecting, and tests ask for that text by itself.
const char* const kPanels[] = {"NewJoinPanel", "RoomCodePanel", "WaitingPanel", "WrongKeyPanel",
                               "ErrorPanel"};

class Lobby : public lobbytest::SceneTest {
protected:
    CoopUI& Coop() { return *g.Ui->CoopUI; }
    // The one lobby panel shown, or "" when none is.
    std::string ShownPanel() {
        std::string shown;
        for (const char* p : kPanels) {
            if (Shown(p)) {
                // Fails the test but goes on, so with RoomCodePanel and WaitingPanel both up the
                // later one in kPanels is returned. As ShownPanel() also serves as a PumpUntil
                // condition, overlaps are caught during the waiting too.
                EXPECT_EQ(shown, "") << "two panels at once: " << shown << " and " << p;
                shown = p;
            }
        }
        return shown;
    }
    // Neither lookup is checked for null, so the scene must have been built first; the same holds
    // for RoomCode().
    ui::InputField& CodeInput() {
        return *eng.GetScene().Find("RoomCodeInput")->GetComponent<ui::InputField>();
    }
    std::string RoomCode() {
        return eng.GetScene().Find("RoomCodeText")->GetComponent<ui::InputField>()->Text();
    }
    std::string Countdown() { return Coop().StartTimeText->Text(); }
    // Asks for both, because the screen kind alone would not reveal a panel still standing over
    // the menu.
    bool BackInTheMenu() { return g.Ui->Screen() == Screen_::MainMenu && ShownPanel().empty(); }
    // A second co-op client in the same scene, steering by itself, for the relay on `port`.
    net::NetworkGame* AddPartner(int port) {
        auto* partner = eng.GetScene().CreateObject("Partner")->AddComponent<net::NetworkGame>();
        partner->ServerIp = "127.0.0.1";
        partner->ServerPort = port;
        partner->Object()->AddComponent<nettest::PartnerStick>()->Net = partner;
        return partner;
    }
};

TEST(CountdownText, OneDigitWithTheLanguagesDecimalSeparator) {
    struct Case {
        float Time;
        SystemLanguage Language;
        const char* Text;
    };
    // Rounding carries into the whole digit: 0.96 gives "1,0". 1.25 is exact in binary, a true
    // tie, and goes to the even digit, "1,2" and not "1,3".
    const Case cases[] = {
        {2.5f, SystemLanguage::English, "2.5"},  {3.0f, SystemLanguage::English, "3.0"},
        {0.04f, SystemLanguage::English, "0.0"}, {10.0f, SystemLanguage::Japanese, "10.0"},
        {2.5f, SystemLanguage::German, "2,5"},   {3.0f, SystemLanguage::Russian, "3,0"},
        {1.25f, SystemLanguage::French, "1,2"},  {0.96f, SystemLanguage::Spanish, "1,0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CoopUI::CountdownText(c.Time, c.Language), c.Text)
            << c.Time << " " << ToString(c.Language);
    }
}

TEST_F(Lobby, JoinRefusesACodeThatCannotNameARoomAndStartsNothing) {
    Build();
    // Empty, six characters, seven spaces (they decode, but are blank).
    for (const std::string& code : {std::string(), std::string("ABCDEF"), std::string(7, ' ')}) {
        SCOPED_TRACE("\"" + code + "\"");
        Click("CoopBtn");
        ASSERT_EQ(ShownPanel(), "NewJoinPanel");
        CodeInput().SetText(code);
        Click("JoinBtn");
        EXPECT_EQ(ShownPanel(), "WrongKeyPanel");
        EXPECT_FALSE(g.Game->GameStarted()) << "no co-op game";
        EXPECT_FALSE(g.Network->EndpointRunning()) << "nothing sent";
        // No round clears the log, so this covers the earlier codes as well.
        EXPECT_FALSE(log.ContainsSubstring("Join: "));
        Click("CancelBtn");  // the way back
        EXPECT_TRUE(BackInTheMenu());
    }
}

TEST_F(Lobby, TheClientsEventsSetThePanelsAndTheCountdownText) {
    Build();
    Click("CoopBtn");
    struct Step {
        std::function<void()> Raise;
        const char* Panel;
        const char* Countdown;
    };
    // This test starts no relay: the events are raised by hand on the client. The steps build on
    // each other, so the countdown text stays "3.0" after the second OnCountdown, even when
    // another panel takes over.
    const Step steps[] = {
        {[&] { g.Network->OnRoom.Raise("ABCDEFG"); }, "RoomCodePanel", ""},
        {[&] { g.Network->OnCountdown.Raise(2.5f); }, "WaitingPanel", "2.5"},
        {[&] { g.Network->OnCountdown.Raise(3.0f); }, "WaitingPanel", "3.0"},   // replaced
        {[&] { g.Network->OnRoom.Raise("BCDEFGH"); }, "RoomCodePanel", "3.0"},  // code again
        {[&] { g.Network->OnEnd.Raise(net::EndPacket(net::EndReason::NoRoom)); }, "WrongKeyPanel",
         "3.0"},
        {[&] { g.Network->OnEnd.Raise(net::EndPacket(net::EndReason::Error)); }, "ErrorPanel",
         "3.0"},
        {[&] { g.Network->OnEnd.Raise(net::EndPacket(static_cast<net::EndReason>(7))); },
         "ErrorPanel", "3.0"},  // an unknown reason changes nothing
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Panel);
        s.Raise();
        eng.Step(20);
        EXPECT_EQ(ShownPanel(), s.Panel);
        EXPECT_EQ(Countdown(), s.Countdown);
    }
    EXPECT_EQ(RoomCode(), "BCDEFGH");
    g.Network->OnStart.Raise();
    eng.Step(20);
    EXPECT_EQ(ShownPanel(), "");
    EXPECT_EQ(g.Ui->Screen(), Screen_::Game);
}

TEST_F(Lobby, TheCodeIsCopiedAndPastedThroughTheClipboard) {
    Build();
    Click("CoopBtn");
    g.Network->OnRoom.Raise("KQ3ZD2A");
    eng.Step(20);
    Click("CopyBtn");
    EXPECT_EQ(eng.Platform().Clipboard, "KQ3ZD2A");
    g.Ui->CoopUI->Show();
    eng.Step(30);
    eng.Platform().Clipboard = "kq3zd2a\nsecond line";
    // The click comes first to give the field the keyboard; the paste then takes only the text
    // before the line break and leaves it in lower case.
    Do("0 click RoomCodeInput\n1 key Paste\n2 quit\n");
    EXPECT_EQ(CodeInput().Text(), "kq3zd2a") << "one line, as copied";
}

TEST_F(Lobby, ACancelBeforeAnyRoomExistsEndsInTheMainMenu) {
    nettest::SilentPort silent;  // a relay that never answers
    Build("127.0.0.1", silent.Port());
    Click("CoopBtn");
    Click("CreateBtn");
    EXPECT_EQ(ShownPanel(), "");
    EXPECT_TRUE(Shown("ConnectingText")) << "while no answer has come";
    // Game and endpoint run already before a room exists, so cancelling has to stop both, not just
    // change the screen.
    EXPECT_TRUE(g.Game->GameStarted());
    EXPECT_TRUE(g.Network->EndpointRunning());
    Do("0 key Escape\n0 quit\n");  // the back key is the lobby's Cancel
    EXPECT_TRUE(BackInTheMenu());
    EXPECT_FALSE(g.Game->GameStarted());
    EXPECT_FALSE(g.Network->EndpointRunning());
    // The same with the connecting plate's own Cancel.
    Click("CoopBtn");
    Click("CreateBtn");
    // The same client must be able to open a connection again after the first cancel. Without it
    // the second cancel below would prove nothing.
    ASSERT_TRUE(g.Network->EndpointRunning());
    Click("CancelBtn");
    EXPECT_TRUE(BackInTheMenu());
    EXPECT_FALSE(Shown("ConnectingText"));
    EXPECT_FALSE(g.Game->GameStarted());
    EXPECT_FALSE(g.Network->EndpointRunning());
}

TEST_F(Lobby, ARoomIsOpenedShownJoinedInLowerCaseCountedDownPlayedAndLeft) {
    nettest::RelayProcess relay({"--countdown", "1"});
    services->Language = SystemLanguage::German;
    Build("127.0.0.1", relay.Port());
    net::NetworkGame* partner = AddPartner(relay.Port());
    std::vector<std::string> shownCountdowns;
    std::vector<std::string> expectedCountdowns;
    g.Network->OnCountdown.Subscribe([&](float t) {
        shownCountdowns.push_back(Countdown());
        expectedCountdowns.push_back(CoopUI::CountdownText(t, SystemLanguage::German));
    });

    Click("CoopBtn");
    Click("CreateBtn");
    ASSERT_TRUE(PumpUntil([&] { return ShownPanel() == "RoomCodePanel"; })) << relay.LogText();
    EXPECT_FALSE(Shown("ConnectingText"));
    eng.Step(30);
    const std::string code = RoomCode();
    ASSERT_EQ(code.size(), 7u);
    EXPECT_TRUE(log.Contains("Created room: " + std::to_string(net::RoomCoder::GetInt(code))));
    Click("CopyBtn");
    EXPECT_EQ(eng.Platform().Clipboard, code);

    std::string lower = code;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    partner->Join(lower);
    ASSERT_TRUE(PumpUntil([&] { return ShownPanel() == "WaitingPanel"; })) << relay.LogText();
    ASSERT_TRUE(PumpUntil([&] { return g.Ui->Screen() == Screen_::Game; })) << relay.LogText();
    EXPECT_EQ(ShownPanel(), "");
    ASSERT_FALSE(shownCountdowns.empty());
    EXPECT_EQ(shownCountdowns, expectedCountdowns);
    EXPECT_EQ(shownCountdowns.front(), "1,0") << "the German decimal comma";
    EXPECT_EQ(partner->PlayerNum, 1);
    ASSERT_TRUE(PumpUntil([&] { return g.Game->CurrentFrame >= 30; }));

    const auto left = std::chrono::steady_clock::now();
    partner->Leave();
    ASSERT_TRUE(PumpUntil([&] { return BackInTheMenu(); }, 5.0));
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(5));
    EXPECT_FALSE(g.Game->GameStarted());
    EXPECT_FALSE(g.Network->EndpointRunning());
    // The player is told why the battle ended, over the menu, for a few seconds.
    EXPECT_TRUE(Shown("PartnerLeftText"));
    EXPECT_TRUE(log.Contains("Lobby: PartnerLeftText"));
    eng.Step(4 * 60 + 30);
    EXPECT_FALSE(Shown("PartnerLeftText"));
}

TEST_F(Lobby, GivingUpACoopGameEndsItOnceHereAndForThePartner) {
    nettest::RelayProcess relay({"--countdown", "0.3"});
    Build("127.0.0.1", relay.Port());
    net::NetworkGame* partner = AddPartner(relay.Port());
    std::vector<net::EndReason> partnerEnds;
    partner->OnEnd.Subscribe([&](net::EndPacket p) { partnerEnds.push_back(p.EndReason); });
    g.Network->OnRoom.Subscribe([&](std::string code) { partner->Join(code); });

    Click("CoopBtn");
    Click("CreateBtn");
    ASSERT_TRUE(PumpUntil([&] { return g.Ui->Screen() == Screen_::Game; })) << relay.LogText();
    eng.Step(30);
    Click("PauseBtn");
    Click("StopBtn");
    EXPECT_TRUE(BackInTheMenu());
    EXPECT_FALSE(g.Game->GameStarted());
    std::size_t lost = 0;
    for (const LogLine& l : log.Lines()) {
        lost += l.Text.rfind("GameOver:", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(lost, 1u) << "the game is reported lost once";
    EXPECT_EQ(log.Count("ScreenVisit: MainMenu"), 2u) << "at start, and once now";
    EXPECT_FALSE(Shown("PartnerLeftText")) << "this player gave up: no word about the partner";
    ASSERT_TRUE(PumpUntil([&] { return !partnerEnds.empty(); }, 5.0));
    EXPECT_EQ(partnerEnds, std::vector<net::EndReason>{net::EndReason::PlayerLeftOrDead});
}

// A co-op game that is also recorded (a game with a data folder) still logs its state
// every 100 steps, for comparing two devices.
TEST_F(Lobby, ARecordedCoopGameLogsItsStateEveryHundredSteps) {
    nettest::RelayProcess relay({"--countdown", "0.3"});
    TempDir data;
    Build("127.0.0.1", relay.Port(), data.Path().string());
    net::NetworkGame* partner = AddPartner(relay.Port());
    g.Network->OnRoom.Subscribe([&](std::string code) { partner->Join(code); });
    Click("CoopBtn");
    Click("CreateBtn");
    ASSERT_TRUE(PumpUntil([&] { return g.Ui->Screen() == Screen_::Game; })) << relay.LogText();
    ASSERT_TRUE(PumpUntil([&] { return log.ContainsSubstring("Coop step 200: state "); }))
        << "steps so far: " << g.Game->CurrentFrame;
    EXPECT_TRUE(log.ContainsSubstring("Coop step 100: state "));
    partner->Leave();
    ASSERT_TRUE(PumpUntil([&] { return BackInTheMenu(); }, 5.0));
}

TEST_F(Lobby, AConnectionLostDuringPlayKeepsItsErrorPanelThroughPauseAndResume) {
    nettest::RelayProcess relay({"--countdown", "0.3"});
    Build("127.0.0.1", relay.Port());
    net::NetworkGame* partner = AddPartner(relay.Port());
    g.Network->OnRoom.Subscribe([&](std::string code) { partner->Join(code); });

    Click("CoopBtn");
    Click("CreateBtn");
    ASSERT_TRUE(PumpUntil([&] { return g.Ui->Screen() == Screen_::Game; })) << relay.LogText();
    eng.Step(30);
    relay.Signal(SIGKILL);
    relay.Wait();
    ASSERT_TRUE(PumpUntil([&] { return ShownPanel() == "ErrorPanel"; }, 20.0));
    EXPECT_EQ(g.Ui->Screen(), Screen_::LobbyError) << "the error stands over the game screen";
    eng.Step(30);

    Click("PauseBtn");
    EXPECT_EQ(ShownPanel(), "");
    Click("ResumeBtn");
    eng.Step(30);
    EXPECT_EQ(ShownPanel(), "ErrorPanel") << "the way out is not lost under the pause menu";
    Click("CancelBtn");
    EXPECT_TRUE(BackInTheMenu());
    EXPECT_FALSE(g.Game->GameStarted());

    // A solo game afterwards is not haunted by the old error.
    Click("PlayBtn");
    ASSERT_TRUE(PumpUntil([&] { return g.Ui->Screen() == Screen_::Game; }));
    Click("PauseBtn");
    Click("ResumeBtn");
    eng.Step(30);
    EXPECT_EQ(ShownPanel(), "");
}

TEST_F(Lobby, ACodeThatNamesNoRoomShowsWrongKeyAndAGoneRelayShowsError) {
    nettest::RelayProcess relay;
    Build("127.0.0.1", relay.Port());
    std::string code = net::RoomCoder::GetString(424242);
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Do("0 click CoopBtn\n30 click RoomCodeInput\n31 text " + code + "\n32 click JoinBtn\n33 quit\n",
       0);
    EXPECT_TRUE(log.Contains("Join: 424242")) << "the code passed as typed decodes the same";
    ASSERT_TRUE(PumpUntil([&] { return ShownPanel() == "WrongKeyPanel"; })) << relay.LogText();
    eng.Step(30);  // grown: its buttons take presses
    // Try again: the code field with the code as typed, and no co-op world left over.
    Click("RetryBtn");
    EXPECT_EQ(ShownPanel(), "NewJoinPanel");
    EXPECT_EQ(CodeInput().Text(), code);
    EXPECT_EQ(g.Ui->Screen(), Screen_::Lobby);
    EXPECT_FALSE(g.Game->GameWorld);
    Click("JoinBtn");
    ASSERT_TRUE(PumpUntil([&] { return ShownPanel() == "WrongKeyPanel"; })) << relay.LogText();
    eng.Step(30);
    Click("CancelBtn");
    EXPECT_TRUE(BackInTheMenu());

    relay.Signal(SIGKILL);
    relay.Wait();
    Click("CoopBtn");
    Click("CreateBtn");
    ASSERT_TRUE(PumpUntil([&] { return ShownPanel() == "ErrorPanel"; }, 20.0));
    eng.Step(30);
    Click("CancelBtn");
    EXPECT_TRUE(BackInTheMenu());
    EXPECT_FALSE(g.Game->GameStarted());
}

}  // namespace
