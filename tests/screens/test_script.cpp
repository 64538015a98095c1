#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessRenderer.h"
#include "engine/core/Input.h"
#include "engine/ui/Widgets.h"
#include "ui/ScriptRunner.h"
#include "ui/UIShower.h"

using namespace engine;

namespace {

// The lines are deliberately out of order: the screenshot at frame 120 is written first but comes
// out at index 5, just before quit. The comment and the blank line give no action, so nine lines
// make seven actions.
TEST(ScriptParse, ReadsEveryVerbAndOrdersByFrame) {
    const Script s = Script::Parse(
        "# a demo\n"
        "120 screenshot shots/menu.png\n"
        "10 click PlayBtn   # start\n"
        "\n"
        "20 tap 0.5 0.25\n"
        "30 drag 0.2 0.8 0.6 0.8 40\n"
        "40 key Escape\n"
        "50 text Привет мир\n"
        "200 quit\n",
        "demo.txt");
    ASSERT_EQ(s.Actions.size(), 7u);
    EXPECT_EQ(s.Actions[0].Kind, ScriptAction::Verb::Click);
    EXPECT_EQ(s.Actions[0].Arg, "PlayBtn");
    EXPECT_EQ(s.Actions[0].Line, 3);
    EXPECT_EQ(s.Actions[1].Kind, ScriptAction::Verb::Tap);
    EXPECT_EQ(s.Actions[1].From, Vec2(0.5f, 0.25f));
    EXPECT_EQ(s.Actions[2].Kind, ScriptAction::Verb::Drag);
    EXPECT_EQ(s.Actions[2].To, Vec2(0.6f, 0.8f));
    EXPECT_EQ(s.Actions[2].Frames, 40);
    EXPECT_EQ(s.Actions[3].Arg, "Escape");
    // The argument of text keeps its inner space, unlike click, which takes exactly one word.
    EXPECT_EQ(s.Actions[4].Arg, "Привет мир");
    EXPECT_EQ(s.Actions[5].Kind, ScriptAction::Verb::Screenshot);
    EXPECT_EQ(s.Actions[5].Arg, "shots/menu.png");
    EXPECT_EQ(s.Actions[6].Kind, ScriptAction::Verb::Quit);
    EXPECT_EQ(s.LastFrame(), 200u);
}

// Each case is a single line that breaks one rule, among them a missing or negative frame, an
// unknown verb, a wrong number of arguments and a fraction above 1.
TEST(ScriptParse, ABadLineNamesFileLineAndWhatWasExpected) {
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"click PlayBtn", "a frame number"},
        {"-5 quit", "a frame number"},
        {"10", "a verb after the frame"},
        {"10 jump", "a verb (click, tap, drag, key, text, screenshot, quit), got \"jump\""},
        {"10 click", "one button name"},
        {"10 click A B", "one button name"},
        {"10 tap 0.5", "fractions of the screen"},
        {"10 tap 1.5 0.5", "fractions of the screen"},
        {"10 tap x 0.5", "fractions of the screen"},
        {"10 drag 0 0 1 1", "1 or more frames"},
        {"10 drag 0 0 1 1 0", "1 or more frames"},
        {"10 key F5", "one of Escape, Return"},
        {"10 text", "the text to type"},
        {"10 screenshot", "one file name"},
        {"10 quit now", "nothing after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            Script::Parse(std::string("0 quit\n# fine\n") + c.line + "\n", "run.script");
            // Reached only when Parse accepts the bad line. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(what.rfind("run.script:3: expected ", 0), 0u) << what;
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
        }
    }
}

// A file saved with a byte-order mark (as some editors do) reads as the same script;
// one in the middle of a line is still an error.
TEST(ScriptParse, AByteOrderMarkAtTheStartIsNoPartOfLineOne) {
    const Script s = Script::Parse(
        "\xEF\xBB\xBF"
        "10 click PlayBtn\r\n20 quit\r\n",
        "bom.script");
    ASSERT_EQ(s.Actions.size(), 2u);
    EXPECT_EQ(s.Actions[0].Arg, "PlayBtn");
    EXPECT_EQ(s.Actions[0].Line, 1);
    EXPECT_THROW(Script::Parse("10 quit\n\xEF\xBB\xBF"
                               "20 quit\n",
                               "bom.script"),
                 ScriptError);
}

TEST(ScriptParse, AMissingFileIsAnError) {
    EXPECT_THROW(Script::Load("/nonexistent/run.script"), ScriptError);
}

// Records the pointer, keys and text each frame as the game code sees them.
class InputLog : public Component {
public:
    // Fire1 is the held state, while Down and Up are true only in the frame where it changes.
    // Telling a press from a hold needs both.
    struct Frame {
        Vec2 Pointer;
        bool Fire1, Down, Up, Back, Submit, Next;
        std::string Text;
    };
    std::vector<Frame> Frames;
    void Update() override {
        const InputState& in = Input::State();
        Frames.push_back({in.Pointer, in.Fire1, in.Fire1Down, in.Fire1Up, in.BackDown,
                          in.NavPressed(NavKey::Submit), in.NavPressed(NavKey::Next),
                          in.TextInput});
    }
};

class ScriptRun : public ::testing::Test {
protected:
    // The renderer is installed into eng, which therefore has to be declared, and so constructed,
    // before it.
    ScriptRun() : renderer(HeadlessRenderer::Install(eng)) {
        GameObject* canvas = ui::CreateCanvas(eng.GetScene());
        play = ui::CreateButton(canvas, "PlayBtn", "Play");
        play->Rect()->Place(Vec2(0.5f), Vec2(0, 100), Vec2(300, 90));
        play->OnClick.Subscribe([this] { ++plays; });
        ui::Button* hidden = ui::CreateButton(canvas, "StopBtn", "Stop");
        hidden->Rect()->Place(Vec2(0.5f), Vec2(0, -100), Vec2(300, 90));
        // Created with false, the shower starts hidden: StopBtn exists in the scene but cannot be
        // clicked until Show is called.
        stopShower = hidden->Object()->AddComponent<UIShower>(false);
        log = eng.GetScene().CreateObject("Log")->AddComponent<InputLog>();
    }

    // Runs the script to its end (at most `limit` frames).
    void Run(const std::string& text, int limit = 400) {
        // The old runner is destroyed first. Without this line make_unique would build the new one
        // while the old one was still attached to the engine.
        runner.reset();
        runner = std::make_unique<ScriptRunner>(eng.GetEngine(), Script::Parse(text, "t.script"),
                                                [this](const std::string& path) {
                                                    // Only the path is recorded and success reported, so
                                                    // no image file is written.
                                                    shots.push_back(path);
                                                    return true;
                                                });
        // Reaching the limit is not reported here, so a test has to check the outcome itself, for
        // example through QuitAsked or the number of logged frames.
        for (int i = 0; i < limit && !runner->Finished(); ++i) {
            eng.Step();
            runner->AfterFrame();
        }
    }

    HeadlessEngine eng;
    std::shared_ptr<HeadlessRenderer> renderer;
    ui::Button* play;
    UIShower* stopShower;
    InputLog* log;
    int plays = 0;
    std::vector<std::string> shots;
    // Members are destroyed in reverse order, so the runner, declared last, goes before the engine
    // it refers to.
    std::unique_ptr<ScriptRunner> runner;
};

TEST_F(ScriptRun, ClickPressesTheNamedButtonAtItsFrame) {
    Run("5 click PlayBtn\n20 screenshot a.png\n20 quit\n");
    EXPECT_FALSE(runner->Failed()) << runner->Error();
    EXPECT_TRUE(runner->QuitAsked());
    EXPECT_EQ(plays, 1);
    // Frames 0 to 20 make 21 records. The fatal check comes before the indexing below, which would
    // otherwise read past the end after a short run.
    ASSERT_GE(log->Frames.size(), 21u);
    // Frame 5 (the sixth run) presses, frame 6 releases, both at the button's centre.
    EXPECT_TRUE(log->Frames[5].Down);
    EXPECT_TRUE(log->Frames[6].Up);
    EXPECT_EQ(log->Frames[5].Pointer, play->Rect()->ScreenBounds().Center());
    EXPECT_FALSE(log->Frames[4].Fire1);
    EXPECT_EQ(shots, std::vector<std::string>{"a.png"});
    EXPECT_EQ(log->Frames.size(), 21u) << "quit ends the run after its frame";
}

TEST_F(ScriptRun, AClickOnAHiddenButtonStopsWithWhatCouldBeClicked) {
    // The button does exist, so the error has to speak of visibility and list the alternatives,
    // unlike the case of an unknown name. The quit at frame 50 must never be reached.
    Run("3 click StopBtn\n50 quit\n");
    ASSERT_TRUE(runner->Failed());
    EXPECT_NE(runner->Error().find("t.script:1: no active and visible button named \"StopBtn\""),
              std::string::npos)
        << runner->Error();
    EXPECT_NE(runner->Error().find("clickable now: PlayBtn"), std::string::npos) << runner->Error();
    EXPECT_LT(log->Frames.size(), 10u) << "the run stops at the failure";

    // Shown, it can be clicked.
    stopShower->Show();
    Run("30 click StopBtn\n31 quit\n");
    EXPECT_FALSE(runner->Failed()) << runner->Error();
}

TEST_F(ScriptRun, AClickOnANameNobodyHasSaysSo) {
    Run("3 click NoSuchBtn\n");
    ASSERT_TRUE(runner->Failed());
    EXPECT_NE(runner->Error().find("(no such object)"), std::string::npos) << runner->Error();
}

TEST_F(ScriptRun, TapDragKeysAndTextReachTheGame) {
    Run("2 tap 0.25 0.75\n"
        "10 drag 0.1 0.5 0.5 0.5 4\n"
        "20 key Escape\n"
        "21 key Return\n"
        "22 key Tab\n"
        "23 text héllo\n"
        "24 quit\n");
    ASSERT_FALSE(runner->Failed()) << runner->Error();
    const auto& f = log->Frames;
    ASSERT_EQ(f.size(), 25u);
    // Tap: fractions from the top-left, the pointer in pixels from the bottom-left.
    EXPECT_EQ(f[2].Pointer, Vec2(320.0f, 180.0f));
    EXPECT_TRUE(f[2].Down);
    EXPECT_TRUE(f[3].Up);
    // Drag: held from frame 10 to 14 while moving, released at the end point in 15.
    EXPECT_TRUE(f[10].Down);
    EXPECT_EQ(f[10].Pointer, Vec2(128.0f, 360.0f));
    // Frame 12 is 2 of 4 steps along: x = 0.1 + 0.4 * 2 / 4 = 0.3 of the width, which is 384. The
    // height stays at 0.5, or 360.
    EXPECT_EQ(f[12].Pointer, Vec2(384.0f, 360.0f));
    EXPECT_TRUE(f[14].Fire1);
    EXPECT_EQ(f[14].Pointer, Vec2(640.0f, 360.0f));
    EXPECT_TRUE(f[15].Up);
    EXPECT_FALSE(f[15].Fire1);
    EXPECT_TRUE(f[20].Back);
    EXPECT_TRUE(f[21].Submit);
    EXPECT_TRUE(f[22].Next);
    EXPECT_EQ(f[23].Text, "héllo");
    // The key shows up in its own frame and not one earlier.
    EXPECT_FALSE(f[19].Back);
}

}  // namespace
