#include "ui/ScriptRunner.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/core/Engine.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Selectable.h"
#include "ui/UIShower.h"

using namespace engine;

namespace {

// Parse accepts just these names and RunInput has a branch for each. A new key needs both: without
// the entry the line is refused, without the branch it does nothing.
const char* const kKeys[] = {"Escape", "Return", "Space", "Tab",       "ShiftTab", "Up",
                             "Down",   "Left",   "Right", "Backspace", "Paste"};

std::string KeyList() {
    std::string out;
    for (const char* k : kKeys) {
        out += out.empty() ? "" : ", ";
        out += k;
    }
    return out;
}

// The whole word must be a number from 0 to 1. std::stof stops quietly at trailing characters, so
// `used` is compared to refuse "0.5x"; NaN fails the range test. `out` may have been written even
// when the result is false.
bool ReadFraction(std::istringstream& in, float& out) {
    std::string word;
    if (!(in >> word)) {
        return false;
    }
    try {
        std::size_t used = 0;
        out = std::stof(word, &used);
        return used == word.size() && out >= 0.0f && out <= 1.0f;
    } catch (const std::exception&) {
        return false;
    }
}

// Digits only, because std::stoull would also take a sign and wrap "-1" to a huge number. The
// limit of 12 digits keeps the conversion from overflowing and throwing.
bool ReadCount(std::istringstream& in, std::uint64_t& out) {
    std::string word;
    if (!(in >> word) || word.empty() ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        word.size() > 12) {
        return false;
    }
    out = std::stoull(word);
    return true;
}

// Consumes a word when there is one, so it belongs last in a chain of reads. Blanks at the end of
// the line don't count.
bool NothingLeft(std::istringstream& in) {
    std::string rest;
    return !(in >> rest);
}

// Whether every panel on the way from the object to the canvas is meant to show.
bool PanelsShown(const GameObject* o) {
    for (; o; o = o->Parent()) {
        if (const auto* shower = o->GetComponent<UIShower>(); shower && !shower->IsShow) {
            return false;
        }
    }
    return true;
}

// The control a click on `object` presses, when it can be pressed now.
ui::Selectable* Clickable(GameObject* object) {
    if (!object->ActiveInHierarchy() || !PanelsShown(object)) {
        return nullptr;
    }
    auto* s = object->GetComponent<ui::Selectable>();
    if (!s) {
        // The name may belong to a plain object that holds the control, so the children are
        // searched when the object itself has none.
        s = object->GetComponentInChildren<ui::Selectable>();
    }
    ui::UiSystem* ui = ui::UiSystem::Existing();
    if (!s || !ui || !s->IsActiveAndEnabled() || !s->Interactable || !s->Rect() ||
        !s->Rect()->Visible()) {
        return nullptr;
    }
    const ui::Rect2D b = s->Rect()->ScreenBounds();
    // Written as a negated "greater than" so that a NaN size is refused along with a collapsed
    // one.
    if (!(b.Size().x > 1.0f && b.Size().y > 1.0f)) {
        return nullptr;
    }
    // Tests the centre because that is the point a click presses: a control covered there by
    // another one would not receive the press.
    return ui->SelectableAt(b.Center()) == s ? s : nullptr;
}

// Collects matches depth first, a parent before its children, and skips a destroyed object
// together with everything below it. Names may repeat, so the caller gets all matches and picks
// one.
void FindNamed(GameObject* o, const std::string& name, std::vector<GameObject*>& out) {
    if (o->IsDestroyed()) {
        return;
    }
    if (o->Name() == name) {
        out.push_back(o);
    }
    for (GameObject* c : o->Children()) {
        FindNamed(c, name, out);
    }
}

}  // namespace

Script Script::Parse(const std::string& text, const std::string& fileName) {
    Script script;
    script.FileName = fileName;
    // Editors may start a UTF-8 file with a byte-order mark: it is no part of line 1.
    const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
    std::istringstream lines(bom ? text.substr(3) : text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        auto fail = [&](const std::string& what) {
            throw ScriptError(fileName + ":" + std::to_string(number) + ": expected " + what);
        };
        // '#' starts a comment anywhere on the line.
        std::string body = line.substr(0, line.find('#'));
        std::istringstream in(body);
        std::string first;
        if (!(in >> first)) {
            continue;  // blank or comment only
        }
        ScriptAction a;
        a.Line = number;
        std::istringstream frameIn(first);
        if (!ReadCount(frameIn, a.Frame)) {
            fail("a frame number at the start of the line, got \"" + first + "\"");
        }
        std::string verb;
        if (!(in >> verb)) {
            fail("a verb after the frame (click, tap, drag, key, text, screenshot, quit)");
        }
        if (verb == "click") {
            a.Kind = ScriptAction::Verb::Click;
            if (!(in >> a.Arg) || !NothingLeft(in)) {
                fail("one button name after \"click\", e.g. \"click PlayBtn\"");
            }
        } else if (verb == "tap") {
            a.Kind = ScriptAction::Verb::Tap;
            if (!ReadFraction(in, a.From.x) || !ReadFraction(in, a.From.y) || !NothingLeft(in)) {
                fail("\"tap X Y\" with X and Y fractions of the screen from 0 to 1");
            }
        } else if (verb == "drag") {
            a.Kind = ScriptAction::Verb::Drag;
            std::uint64_t frames = 0;
            if (!ReadFraction(in, a.From.x) || !ReadFraction(in, a.From.y) ||
                !ReadFraction(in, a.To.x) || !ReadFraction(in, a.To.y) || !ReadCount(in, frames) ||
                frames == 0 || frames > 100000 || !NothingLeft(in)) {
                fail("\"drag X1 Y1 X2 Y2 FRAMES\" with fractions from 0 to 1 and 1 or more frames");
            }
            a.Frames = static_cast<int>(frames);
        } else if (verb == "key") {
            a.Kind = ScriptAction::Verb::Key;
            if (!(in >> a.Arg) || !NothingLeft(in) ||
                std::find(std::begin(kKeys), std::end(kKeys), a.Arg) == std::end(kKeys)) {
                fail("a key name after \"key\": one of " + KeyList());
            }
        } else if (verb == "text") {
            a.Kind = ScriptAction::Verb::Text;
            // The rest of the line as written, less one separating blank and the
            // blanks at its end.
            std::string rest = body.substr(body.find("text") + 4);
            if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
                rest.erase(0, 1);
            }
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
                rest.pop_back();
            }
            if (rest.empty()) {
                fail("the text to type after \"text\"");
            }
            a.Arg = rest;
        } else if (verb == "screenshot") {
            a.Kind = ScriptAction::Verb::Screenshot;
            if (!(in >> a.Arg) || !NothingLeft(in)) {
                fail("one file name after \"screenshot\"");
            }
        } else if (verb == "quit") {
            a.Kind = ScriptAction::Verb::Quit;
            if (!NothingLeft(in)) {
                fail("nothing after \"quit\"");
            }
        } else {
            fail("a verb (click, tap, drag, key, text, screenshot, quit), got \"" + verb + "\"");
        }
        script.Actions.push_back(std::move(a));
    }
    std::stable_sort(
        script.Actions.begin(), script.Actions.end(),
        [](const ScriptAction& x, const ScriptAction& y) { return x.Frame < y.Frame; });
    return script;
}

Script Script::Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ScriptError(path + ": cannot be read");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return Parse(text.str(), path);
}

std::uint64_t Script::LastFrame() const {
    // The last element has the highest frame only because Parse sorted the actions.
    return Actions.empty() ? 0 : Actions.back().Frame;
}

ScriptRunner::ScriptRunner(Engine& engine, Script script, ScreenshotFn screenshot)
    : _engine(engine), _script(std::move(script)), _screenshot(std::move(screenshot)) {
    // Script frames count from the runner's creation. If FrameCount is 10 here, the filter call
    // that carries 11 is script frame 0.
    const std::uint64_t base = engine.GetTime().FrameCount;
    _engine.SetInputFilter([this, base](InputState& input, std::uint64_t frameCount) {
        Filter(input, frameCount - base - 1);
    });
}

ScriptRunner::~ScriptRunner() {
    // The filter captured `this`, so it must go before the runner does. The engine is held by
    // reference and has to outlive the runner.
    _engine.SetInputFilter({});
}

bool ScriptRunner::Finished() const {
    // The after-frame cursor steps over input actions too, so this turns true only once AfterFrame
    // has passed the last action. An empty script is finished at once.
    return Failed() || _quit || _nextAfter >= _script.Actions.size();
}

void ScriptRunner::Fail(const ScriptAction& a, const std::string& what) {
    // Keeps the first error; later actions of the same frame may still fail, often as a
    // consequence.
    if (_error.empty()) {
        _error = _script.FileName + ":" + std::to_string(a.Line) + ": " + what;
    }
}

std::vector<std::string> ScriptRunner::ClickableNames() {
    std::vector<std::string> names;
    ui::UiSystem* ui = ui::UiSystem::Existing();
    if (!ui) {
        return names;
    }
    for (ui::Selectable* s : ui->NavigableControls()) {
        if (PanelsShown(s->Object())) {
            names.push_back(s->Object()->Name());
        }
    }
    return names;
}

std::optional<Vec2> ScriptRunner::ClickPoint(Engine& engine, const std::string& name) {
    std::vector<GameObject*> named;
    for (GameObject* root : engine.GetScene().Roots()) {
        FindNamed(root, name, named);
    }
    for (GameObject* o : named) {
        if (ui::Selectable* target = Clickable(o)) {
            return target->Rect()->ScreenBounds().Center();
        }
    }
    return std::nullopt;
}

void ScriptRunner::Filter(InputState& input, std::uint64_t frame) {
    // Stored before the failure check, so AfterFrame sees the current frame number even after an
    // error.
    _frame = frame;
    if (Failed()) {
        return;
    }
    for (std::size_t i = _next; i < _script.Actions.size() && _script.Actions[i].Frame <= frame;
         ++i) {
        const ScriptAction& a = _script.Actions[i];
        // An action whose frame has already gone by is passed over, not run late; the cursor moves
        // past it either way.
        if (a.Frame == frame) {
            RunInput(a, input, frame);
        }
        _next = i + 1;
    }
    // Scripted pointer steps replace the platform's pointer in their frames.
    std::erase_if(_pointer, [frame](const PointerStep& p) { return p.Frame < frame; });
    for (const PointerStep& p : _pointer) {
        if (p.Frame == frame) {
            input.Pointer = p.Position;
            input.Fire1 = p.Held;
            // The edges come from comparing with the previous scripted state. A click in frame 5
            // gives Fire1Down in frame 5 and Fire1Up in frame 6.
            input.Fire1Down = p.Held && !_held;
            input.Fire1Up = !p.Held && _held;
            _held = p.Held;
        }
    }
}

// Keys and text go straight into `input`. Pointer verbs only queue steps, and Filter applies those
// due in this frame right after its action loop.
void ScriptRunner::RunInput(const ScriptAction& a, InputState& input, std::uint64_t frame) {
    const Vec2 screen(static_cast<float>(input.ScreenWidth),
                      static_cast<float>(input.ScreenHeight));
    auto toScreen = [&](Vec2 fraction) {
        // Scripts measure Y from the top, the pointer from the bottom. On a 1280 x 720 screen,
        // "tap 0.25 0.25" lands at (320, 540).
        return Vec2(fraction.x * screen.x, (1.0f - fraction.y) * screen.y);
    };
    auto press = [&](Vec2 at) {
        _pointer.push_back({frame, at, true});
        // The release waits for the next frame, so the press and the release are seen as separate
        // edges.
        _pointer.push_back({frame + 1, at, false});
    };
    switch (a.Kind) {
        case ScriptAction::Verb::Click: {
            std::vector<GameObject*> named;
            for (GameObject* root : _engine.GetScene().Roots()) {
                FindNamed(root, a.Arg, named);
            }
            ui::Selectable* target = nullptr;
            // With several objects of the same name, the first one that can be pressed now wins;
            // hidden or covered namesakes don't make the click fail.
            for (GameObject* o : named) {
                if ((target = Clickable(o)) != nullptr) {
                    break;
                }
            }
            if (!target) {
                std::string list;
                for (const std::string& n : ClickableNames()) {
                    list += list.empty() ? "" : ", ";
                    list += n;
                }
                // "(no such object)" tells a name missing from the scene from one that exists but
                // can't be pressed at the moment.
                Fail(a, "no active and visible button named \"" + a.Arg + "\" at frame " +
                            std::to_string(frame) + (named.empty() ? " (no such object)" : "") +
                            "; clickable now: " + (list.empty() ? "nothing" : list));
                return;
            }
            press(target->Rect()->ScreenBounds().Center());
            break;
        }
        case ScriptAction::Verb::Tap:
            press(toScreen(a.From));
            break;
        case ScriptAction::Verb::Drag: {
            const Vec2 from = toScreen(a.From), to = toScreen(a.To);
            _pointer.push_back({frame, from, true});
            // With FRAMES = 4 from frame 10, the press is in frame 10, the moves in 11 to 14 at t
            // = 0.25, 0.5, 0.75 and 1, and the release in 15. The last move already reaches the
            // end point, so the release happens without motion.
            for (int i = 1; i <= a.Frames; ++i) {
                const float t = static_cast<float>(i) / static_cast<float>(a.Frames);
                _pointer.push_back(
                    {frame + static_cast<std::uint64_t>(i), from + (to - from) * t, true});
            }
            _pointer.push_back({frame + static_cast<std::uint64_t>(a.Frames) + 1, to, false});
            break;
        }
        case ScriptAction::Verb::Key:
            if (a.Arg == "Escape") {
                input.BackDown = true;
            } else if (a.Arg == "Return") {
                // Return sets its own flag as well as the Submit navigation key; Space sends
                // Submit alone.
                input.ReturnDown = true;
                input.PressNav(NavKey::Submit);
            } else if (a.Arg == "Space") {
                input.PressNav(NavKey::Submit);
            } else if (a.Arg == "Tab") {
                input.PressNav(NavKey::Next);
            } else if (a.Arg == "ShiftTab") {
                input.PressNav(NavKey::Previous);
            } else if (a.Arg == "Up") {
                input.PressNav(NavKey::Up);
            } else if (a.Arg == "Down") {
                input.PressNav(NavKey::Down);
            } else if (a.Arg == "Left") {
                input.PressNav(NavKey::Left);
            } else if (a.Arg == "Right") {
                input.PressNav(NavKey::Right);
            } else if (a.Arg == "Backspace") {
                input.BackspaceDown = true;
            } else if (a.Arg == "Paste") {
                input.PasteDown = true;
            }
            break;
        case ScriptAction::Verb::Text:
            // Appended, so text already in this frame's input and several "text" lines for one
            // frame are all kept, in order.
            input.TextInput += a.Arg;
            break;
        case ScriptAction::Verb::Screenshot:
        case ScriptAction::Verb::Quit:
            break;  // after the frame
    }
}

void ScriptRunner::AfterFrame() {
    const std::uint64_t frame = _frame;
    for (; _nextAfter < _script.Actions.size() && _script.Actions[_nextAfter].Frame <= frame;
         ++_nextAfter) {
        const ScriptAction& a = _script.Actions[_nextAfter];
        // The cursor still advances over actions that are skipped here, whether for a failure or
        // an earlier frame.
        if (Failed() || a.Frame != frame) {
            continue;
        }
        if (a.Kind == ScriptAction::Verb::Screenshot) {
            // A screenshot that isn't written, or an empty callback, is only logged; the run goes
            // on and doesn't count as failed.
            if (!_screenshot || !_screenshot(a.Arg)) {
                Log::Info("{}:{}: screenshot {} not written", _script.FileName, a.Line, a.Arg);
            }
        } else if (a.Kind == ScriptAction::Verb::Quit) {
            // The loop isn't left here, so a screenshot listed after "quit" for the same frame is
            // still taken.
            _quit = true;
        }
    }
}
