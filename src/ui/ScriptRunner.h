#pragma once

// Scripted input for tests, demos and pictures: one action a line,
//
//   FRAME VERB ARGS        # comment
//
// FRAME counts the frames run since the scene started (0 is the first frame); lines
// may come in any order of frames, and actions of one frame run in file order. Verbs:
//
//   click NAME                  press and release the button whose scene object is
//                               named NAME (or the control under that object)
//   tap X Y                     press and release at fractions of the screen (X from
//                               the left, Y from the top)
//   drag X1 Y1 X2 Y2 FRAMES     press at the first point, move to the second over
//                               FRAMES frames, release
//   key NAME                    Escape, Return, Space, Tab, ShiftTab, Up, Down, Left,
//                               Right, Backspace, Paste (Ctrl+V)
//   text UTF8...                type the rest of the line
//   screenshot FILE             write the frame as a PNG once it is drawn
//   quit                        end the run after the frame
//
// A line that cannot be read stops the run before it starts, with the file name, the
// line number and what was expected; a click on a name with no visible, active button
// stops it too, listing what could be clicked.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/math/Math.h"

namespace engine {
class Engine;
struct InputState;
}  // namespace engine

class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScriptAction {
    enum class Verb { Click, Tap, Drag, Key, Text, Screenshot, Quit };
    int Line = 0;
    std::uint64_t Frame = 0;
    Verb Kind = Verb::Quit;
    std::string Arg;  // button name, key name, text or file
    engine::Vec2 From{0.0f};
    engine::Vec2 To{0.0f};
    int Frames = 0;
};

struct Script {
    std::string FileName;
    std::vector<ScriptAction> Actions;  // by frame, then by line

    // Throws ScriptError "FILE:LINE: ..." at the first line that cannot be read.
    static Script Parse(const std::string& text, const std::string& fileName);
    static Script Load(const std::string& path);
    // The frame of the last action (0 for an empty script).
    std::uint64_t LastFrame() const;
};

class ScriptRunner {
public:
    using ScreenshotFn = std::function<bool(const std::string& path)>;

    // Installs itself as the engine's input filter (one runner per engine at a time:
    // the destructor removes the filter).
    ScriptRunner(engine::Engine& engine, Script script, ScreenshotFn screenshot);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Runs what is due once a frame has been drawn (screenshots, quit). Call after
    // every Engine::Frame.
    void AfterFrame();

    // Every action has run (the run may end).
    bool Finished() const;
    bool QuitAsked() const { return _quit; }
    bool Failed() const { return !_error.empty(); }
    // "FILE:LINE: ..." of the action that failed.
    const std::string& Error() const { return _error; }

    // Names of the buttons a click could press now.
    static std::vector<std::string> ClickableNames();
    // Where a click on the button named `name` would press it now (screen pixels, as
    // pointer input has them), or nothing. Drivers outside the process (the browser
    // tests) aim their taps with it.
    static std::optional<engine::Vec2> ClickPoint(engine::Engine& engine, const std::string& name);

private:
    struct PointerStep {
        std::uint64_t Frame;
        engine::Vec2 Position;  // screen pixels, origin bottom-left
        bool Held;
    };

    void Filter(engine::InputState& input, std::uint64_t frame);
    void RunInput(const ScriptAction& a, engine::InputState& input, std::uint64_t frame);
    void Fail(const ScriptAction& a, const std::string& what);

    engine::Engine& _engine;
    Script _script;
    ScreenshotFn _screenshot;
    std::size_t _next = 0;       // next action to run at input time
    std::size_t _nextAfter = 0;  // next action to look at after the frame
    std::vector<PointerStep> _pointer;
    bool _held = false;
    std::uint64_t _frame = 0;  // frames run since the scene started, at the last filter
    bool _quit = false;
    std::string _error;
};
