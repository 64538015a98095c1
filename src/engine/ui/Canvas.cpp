#include "engine/ui/Canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/Engine.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Font.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Image.h"
#include "engine/ui/Selectable.h"
#include "engine/ui/TextInputService.h"

namespace engine::ui {

namespace {

constexpr int kRoundedSize = 64;
// Negative, because ProcessInput takes pointer ids of 0 and above for fingers.
constexpr long long kMousePointer = -1;

}  // namespace

// ---- Canvas --------------------------------------------------------------------------

void Canvas::Awake() {
    _rect = EnsureRect(Object());
    // Current creates the system when there is none yet, so the first canvas to awake brings it
    // into being.
    if (UiSystem* ui = UiSystem::Current()) {
        ui->RegisterCanvas(this);
    }
}

void Canvas::Update() {
    // Each canvas calls in, but ProcessInput remembers the frame number and lets one call per
    // frame through; Draw does the same.
    if (UiSystem* ui = UiSystem::Current()) {
        ui->ProcessInput();
    }
}

void Canvas::LateUpdate() {
    if (UiSystem* ui = UiSystem::Current()) {
        ui->Draw();
    }
}

float CanvasReferenceHeight(const GameObject* object) {
    for (const GameObject* o = object; o != nullptr; o = o->Parent()) {
        if (const auto* canvas = o->GetComponent<Canvas>()) {
            return canvas->ReferenceHeight;
        }
    }
    return Canvas().ReferenceHeight;
}

float Canvas::ScaleFactor() const {
    // Screen pixels per canvas unit, from the height alone: 1080 pixels with a ReferenceHeight of
    // 720 give 1.5.
    return static_cast<float>(Screen::Height()) / ReferenceHeight;
}

// ---- Drawing -------------------------------------------------------------------------

void DrawContext::AddQuad(const Vec2 (&corners)[4], const Vec2 (&uvs)[4], std::uint32_t rgba,
                          std::uint32_t texture, bool alphaTexture) {
    // Indices count from the start of the shared vertex array, so the base is read before the
    // corners go in. The second quad of a list has base 4 and indices 4, 5, 6, 4, 6, 7.
    const auto base = static_cast<std::uint32_t>(_list.Vertices.size());
    for (int i = 0; i < 4; ++i) {
        _list.Vertices.push_back({corners[i], uvs[i], rgba});
    }
    const auto first = static_cast<std::uint32_t>(_list.Indices.size());
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) {
        _list.Indices.push_back(base + i);
    }
    // Only the last command is extended, since joining an earlier one would change the paint
    // order. Quads with textures A, A, B, A end up as three commands.
    if (!_list.Commands.empty() && _list.Commands.back().Texture == texture &&
        _list.Commands.back().AlphaTexture == alphaTexture) {
        _list.Commands.back().IndexCount += 6;
    } else {
        _list.Commands.push_back({texture, first, 6, alphaTexture});
    }
}

void DrawContext::AddRect(const Affine2D& toScreen, Vec2 min, Vec2 max, Vec2 uvMin, Vec2 uvMax,
                          std::uint32_t rgba, std::uint32_t texture, bool alphaTexture) {
    // Each corner is transformed by itself, so rotation survives. Corners and texture coordinates
    // must go round in the same order, or the image would be twisted.
    const Vec2 corners[4] = {toScreen.Apply(min), toScreen.Apply({max.x, min.y}),
                             toScreen.Apply(max), toScreen.Apply({min.x, max.y})};
    const Vec2 uvs[4] = {uvMin, {uvMax.x, uvMin.y}, uvMax, {uvMin.x, uvMax.y}};
    AddQuad(corners, uvs, rgba, texture, alphaTexture);
}

// ---- UiSystem --------------------------------------------------------------------------

UiSystem::UiSystem() = default;
// Textures belong to the overlay renderer, which frees them with itself.
UiSystem::~UiSystem() = default;

UiSystem* UiSystem::Current() {
    Engine* engine = Engine::Current();
    if (!engine) {
        return nullptr;
    }
    if (UiSystem* ui = engine->GetService<UiSystem>()) {
        return ui;
    }
    auto ui = std::make_shared<UiSystem>();
    // The engine takes over ownership, and the move empties the shared pointer, so the raw pointer
    // is read first.
    UiSystem* raw = ui.get();
    engine->SetService<UiSystem>(std::move(ui));
    return raw;
}

// Unlike Current, this never creates the system: null means no engine, or that nothing has made
// the system yet.
UiSystem* UiSystem::Existing() {
    Engine* engine = Engine::Current();
    return engine ? engine->GetService<UiSystem>() : nullptr;
}

void UiSystem::RegisterCanvas(Canvas* canvas) {
    _canvases.push_back(Ref<Canvas>(canvas));
}

void UiSystem::RegisterSelectable(Selectable* selectable) {
    _selectables.push_back(Ref<Selectable>(selectable));
}

std::vector<Canvas*> UiSystem::SortedCanvases() {
    // Destroyed canvases go first, so the loop below can use Get without a null check.
    std::erase_if(_canvases, [](const Ref<Canvas>& c) { return !c; });
    std::vector<Canvas*> out;
    for (const auto& ref : _canvases) {
        Canvas* c = ref.Get();
        if (!c->IsActiveAndEnabled()) {
            continue;
        }
        // A canvas below another one is reached through the outer one's children; listing it here
        // too would lay it out and draw it twice.
        bool nested = false;
        for (GameObject* p = c->Object()->Parent(); p && !nested; p = p->Parent()) {
            nested = p->GetComponent<Canvas>() != nullptr;
        }
        if (!nested) {
            out.push_back(c);
        }
    }
    // Higher SortOrder comes later, so it is painted on top and hit first. Equal values keep their
    // order of registration.
    std::stable_sort(out.begin(), out.end(),
                     [](Canvas* a, Canvas* b) { return a->SortOrder < b->SortOrder; });
    return out;
}

void UiSystem::Layout() {
    _nodes.clear();
    for (Canvas* canvas : SortedCanvases()) {
        LayoutCanvas(*canvas);
    }
}

void UiSystem::LayoutCanvas(Canvas& canvas) {
    const float scale = canvas.ScaleFactor();
    // Written as a negation so that NaN is refused along with zero; the width below divides by the
    // scale.
    if (!(scale > 0.0f)) {
        return;
    }
    // The height in canvas units is fixed and the width follows the screen's shape: 1920 x 1080
    // with a ReferenceHeight of 720 gives 1280 x 720.
    const float width = static_cast<float>(Screen::Width()) / scale;
    canvas.Rect()->LayoutAsRoot({Vec2(0.0f), Vec2(width, canvas.ReferenceHeight)}, scale);
    // A parent is added before its children, which puts the children on top of it.
    _nodes.push_back({Ref<RectTransform>(canvas.Rect()), scale});
    LayoutChildren(canvas.Object(), canvas.Rect(), scale);
}

void UiSystem::LayoutChildren(GameObject* object, RectTransform* parent, float scale) {
    for (GameObject* child : object->Children()) {
        if (child->IsDestroyed() || !child->ActiveSelf()) {
            continue;
        }
        RectTransform* rect = child->GetComponent<RectTransform>();
        // The walk ends here for the whole subtree, so rects below an object without one get no
        // layout.
        if (!rect) {
            continue;  // not part of the user interface
        }
        rect->Layout(parent->ToCanvas(), parent->LocalRect(), parent->Visible(), scale);
        // An invisible element gets no node, so it is neither drawn nor hit. Its children are
        // still visited, and their Layout call receives its visibility.
        if (rect->Visible()) {
            _nodes.push_back({Ref<RectTransform>(rect), scale});
        }
        LayoutChildren(child, rect, scale);
    }
}

Graphic* UiSystem::Raycast(Vec2 screenPoint) const {
    for (auto it = _nodes.rbegin(); it != _nodes.rend(); ++it) {
        RectTransform* rect = it->Rect.Get();
        // The nodes date from the last Layout, and a click handled since then may have destroyed
        // or hidden an element, so both are tested again.
        if (!rect || rect->Object()->IsDestroyed() || !rect->Visible()) {
            continue;
        }
        Graphic* hit = nullptr;
        for (const auto& c : rect->Object()->Components()) {
            auto* g = dynamic_cast<Graphic*>(c.get());
            if (g && g->IsAlive() && g->Enabled() && g->RaycastTarget) {
                // One live target is enough, as the hit test uses the object's rectangle and not
                // the graphic's own shape.
                hit = g;
                break;
            }
        }
        if (!hit) {
            continue;
        }
        // Pixels become canvas units (300 at scale 1.5 is 200), then the inverse takes them into
        // the element's own space, so a rotated element is tested by its true outline and not by
        // its screen bounds.
        const Vec2 local = rect->ToCanvas().Inverse().Apply(screenPoint / it->Scale);
        if (rect->LocalRect().Contains(local)) {
            return hit;
        }
    }
    return nullptr;
}

// Climbs from the graphic that was hit to the nearest enabled control, so a label inside a button
// leads to the button. `blocked` is true whenever a graphic was hit, even if no control results.
Selectable* UiSystem::HandlerAt(Vec2 screenPoint, bool& blocked) const {
    blocked = false;
    Graphic* hit = Raycast(screenPoint);
    if (!hit) {
        return nullptr;
    }
    blocked = true;
    for (GameObject* o = hit->Object(); o; o = o->Parent()) {
        for (const auto& c : o->Components()) {
            auto* s = dynamic_cast<Selectable*>(c.get());
            if (s && s->IsAlive() && s->Enabled()) {
                // A control that is not interactable ends the climb, so the press does not fall
                // through to a control further up.
                return s->Interactable ? s : nullptr;
            }
        }
        // The canvas object's own components have been looked at by now; nothing above it is
        // considered.
        if (o->GetComponent<Canvas>()) {
            break;
        }
    }
    return nullptr;
}

bool UiSystem::IsPointerOverUi() const {
    return Raycast(Input::MousePosition()) != nullptr;
}

bool UiSystem::IsPointerOverUi(long long fingerId) const {
    for (const Touch& t : Input::Touches()) {
        if (t.FingerId == fingerId) {
            return Raycast(t.Position) != nullptr;
        }
    }
    // An id that is not among the current touches counts as not over the interface.
    return false;
}

InputField* UiSystem::FocusedField() const {
    return _focused.Get();
}

void UiSystem::SetFocus(InputField* field) {
    InputField* old = _focused.Get();
    const bool hadFocus = _focused.RawUnchecked() != nullptr;  // perhaps destroyed since
    // Get reads null both for no field and for a destroyed one. Clearing the focus still goes on
    // in the second case, because text input was started for that field and has to be stopped.
    if (old == field && (field || !hadFocus)) {
        return;
    }
    // Stored before either field is told, so code run from SetFocusedState already finds the new
    // focus.
    _focused = Ref<InputField>(field);
    if (old) {
        old->SetFocusedState(false);
    }
    if (field) {
        const Rect2D bounds = field->GetComponent<RectTransform>()->ScreenBounds();
        field->SetFocusedState(true);
        StartTextInput(bounds);
    } else {
        StopTextInput();
    }
}

void UiSystem::DropFocus(InputField* field) {
    // Compares the raw pointer, which still matches when Get would read null. The field itself is
    // not notified, unlike in SetFocus.
    if (_focused.RawUnchecked() != field) {
        return;
    }
    _focused.Reset();
    StopTextInput();
}

// Text entry goes through the text-input service when one is registered, otherwise
// through the platform (SDL text input, the on-screen keyboard on touch devices).
void UiSystem::StartTextInput(const Rect2D& bounds) {
    Engine* engine = Engine::Current();
    if (!engine) {
        return;
    }
    if (auto* text = engine->GetService<ITextInputService>()) {
        text->StartTextInput(bounds.Min, bounds.Max);
    } else {
        engine->Platform().StartTextInput();
    }
}

void UiSystem::StopTextInput() {
    Engine* engine = Engine::Current();
    if (!engine) {
        return;
    }
    if (auto* text = engine->GetService<ITextInputService>()) {
        text->StopTextInput();
    } else {
        engine->Platform().StopTextInput();
    }
}

void UiSystem::PointerDown(long long id, Vec2 position) {
    _navShown = false;  // the pointer took over from the keys
    bool blocked = false;
    Selectable* target = HandlerAt(position, blocked);
    // Keeps at most one entry per pointer id, which PointerUp relies on when it takes the first
    // match.
    std::erase_if(_pointers, [id](const PointerState& p) { return p.Id == id; });
    // Recorded even when no control was hit: a held finger must stay known so that ProcessInput
    // keeps treating the input as touch.
    _pointers.push_back({id, Ref<Selectable>(target), position});
    if (target) {
        target->PointerDown();
    }
    // A press anywhere but on the focused field takes the focus away from it.
    SetFocus(dynamic_cast<InputField*>(target));
}

void UiSystem::PointerUp(long long id, Vec2 position, bool cancel) {
    auto it = std::find_if(_pointers.begin(), _pointers.end(),
                           [id](const PointerState& p) { return p.Id == id; });
    if (it == _pointers.end()) {
        return;
    }
    // The reference is copied out and the entry erased before any callback runs, so the handlers
    // find the pointer already released.
    Ref<Selectable> pressed = it->Pressed;
    _pointers.erase(it);
    Selectable* s = pressed.Get();
    if (!s) {
        return;
    }
    s->PointerUp();
    bool blocked = false;
    // A click needs the release over the control that was pressed; sliding off before letting go
    // gives PointerUp alone. Interactable is read again because PointerUp may have changed it.
    if (!cancel && HandlerAt(position, blocked) == s && s->Interactable) {
        s->Click();
    }
}

void UiSystem::ProcessInput() {
    const std::uint64_t frame = Time::frameCount();
    if (_inputFrame == frame) {
        return;
    }
    _inputFrame = frame;
    Layout();

    const InputState& in = Input::State();
    const bool touching =
        !in.Touches.empty() || std::any_of(_pointers.begin(), _pointers.end(),
                                           [](const PointerState& p) { return p.Id >= 0; });
    if (touching) {
        // With a touch screen each finger is its own pointer; the mouse emulation the
        // platform may add is ignored.
        for (const Touch& t : in.Touches) {
            switch (t.Phase) {
                case TouchPhase::Began:
                    PointerDown(t.FingerId, t.Position);
                    break;
                case TouchPhase::Ended:
                    // A finger that began and ended between two frames: a tap however
                    // short is pressed and released.
                    if (std::none_of(_pointers.begin(), _pointers.end(),
                                     [&](const PointerState& p) { return p.Id == t.FingerId; })) {
                        PointerDown(t.FingerId, t.Position);
                    }
                    PointerUp(t.FingerId, t.Position, false);
                    break;
                case TouchPhase::Canceled:
                    PointerUp(t.FingerId, t.Position, true);
                    break;
                default:
                    break;
            }
        }
        // A finger gone without an end is cancelled.
        std::vector<long long> lost;
        for (const PointerState& p : _pointers) {
            const bool present = std::any_of(in.Touches.begin(), in.Touches.end(),
                                             [&](const Touch& t) { return t.FingerId == p.Id; });
            if (p.Id >= 0 && !present) {
                lost.push_back(p.Id);
            }
        }
        for (long long id : lost) {
            PointerUp(id, Vec2(0.0f), true);
        }
        if (Selectable* h = _hovered.Get()) {
            h->SetHovered(false);
        }
        _hovered.Reset();
    } else {
        if (in.Fire1Down && in.Fire1Up && in.Fire1) {
            PointerUp(kMousePointer, in.Pointer, false);  // released, then pressed again
            PointerDown(kMousePointer, in.Pointer);
        } else {
            if (in.Fire1Down) {
                PointerDown(kMousePointer, in.Pointer);
            }
            if (in.Fire1Up) {
                PointerUp(kMousePointer, in.Pointer, false);
            }
        }
        bool blocked = false;
        Selectable* over = HandlerAt(in.Pointer, blocked);
        if (over != _hovered.Get()) {
            if (Selectable* h = _hovered.Get()) {
                h->SetHovered(false);
            }
            _hovered = Ref<Selectable>(over);
            if (over) {
                over->SetHovered(true);
            }
        }
    }
    KeyboardInput();
    NavigationInput();
}

void UiSystem::KeyboardInput() {
    InputField* field = _focused.Get();
    if (!field) {
        if (_focused.RawUnchecked()) {
            SetFocus(nullptr);  // the focused field was destroyed
        }
        return;
    }
    if (!field->IsActiveAndEnabled()) {
        // Text typed in this frame is dropped along with the focus.
        SetFocus(nullptr);
        return;
    }
    const InputState& in = Input::State();
    std::string typed = in.TextInput;
    if (in.PasteDown) {
        // The clipboard's first line, without control characters: the fields are one line.
        if (Engine* engine = Engine::Current()) {
            const std::string clip = engine->Platform().GetClipboardText();
            // Without a line break the search gives npos and the whole text is kept; "ab\r\ncd"
            // gives "ab".
            for (const char c : clip.substr(0, clip.find_first_of("\r\n"))) {
                // Where char is signed, the bytes of multi-byte UTF-8 characters are negative;
                // without the cast they would be dropped as control characters.
                if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                    typed += c;
                }
            }
        }
    }
    if (!typed.empty() || in.BackspaceDown || in.ReturnDown) {
        field->HandleKeyboard(typed, in.BackspaceDown, in.ReturnDown);
    }
}

IOverlayRenderer* UiSystem::Renderer() {
    Engine* engine = Engine::Current();
    IOverlayRenderer* r = engine ? engine->GetService<IOverlayRenderer>() : nullptr;
    if (r != _renderer) {
        // A different renderer: textures made on the old one mean nothing here.
        _renderer = r;
        _roundedTexture = 0;
        _sprites.clear();
        _atlas.Forget();
    }
    return r;
}

void UiSystem::Draw() {
    const std::uint64_t frame = Time::frameCount();
    if (_drawFrame == frame) {
        return;
    }
    _drawFrame = frame;

    std::erase_if(_selectables, [](const Ref<Selectable>& s) { return !s; });
    for (const auto& ref : _selectables) {
        if (Selectable* s = ref.Get(); s->IsActiveAndEnabled()) {
            s->PrepareDraw();
        }
    }
    Layout();

    IOverlayRenderer* renderer = Renderer();
    if (!renderer) {
        return;
    }
    _atlas.Trim(*renderer);
    // Sprites nobody holds any more give their textures back.
    for (auto it = _sprites.begin(); it != _sprites.end();) {
        if (it->second.Owner.expired()) {
            renderer->DestroyTexture(it->second.Texture);
            it = _sprites.erase(it);
        } else {
            ++it;
        }
    }

    _list.Clear();
    DrawContext draw(_list, *this);
    const Vec2 screen(static_cast<float>(Screen::Width()), static_cast<float>(Screen::Height()));
    for (const Node& node : _nodes) {
        RectTransform* rect = node.Rect.Get();
        if (!rect) {
            continue;
        }
        const Affine2D toScreen = Affine2D::Scale(node.Scale) * rect->ToCanvas();
        // Elements parked far off screen (a hidden touch stick sits at 3.4e38) are
        // not drawn: nothing of them would show, and their corners may not even be
        // finite in screen pixels.
        const Rect2D bounds = rect->ScreenBounds();
        if (!std::isfinite(bounds.Min.x) || !std::isfinite(bounds.Min.y) ||
            !std::isfinite(bounds.Max.x) || !std::isfinite(bounds.Max.y) || bounds.Max.x < 0.0f ||
            bounds.Max.y < 0.0f || bounds.Min.x > screen.x || bounds.Min.y > screen.y) {
            continue;
        }
        for (const auto& c : rect->Object()->Components()) {
            auto* g = dynamic_cast<Graphic*>(c.get());
            if (g && g->IsAlive() && g->Enabled()) {
                g->Populate(draw, toScreen);
            }
        }
    }
    DrawFocus(draw);
    renderer->SubmitOverlay(_list);
}

std::uint32_t UiSystem::RoundedCornerTexture() {
    IOverlayRenderer* renderer = Renderer();
    if (!renderer) {
        return 0;
    }
    if (_roundedTexture == 0) {
        // A white disc with an anti-aliased edge (4 x 4 samples per texel).
        std::vector<std::uint8_t> pixels(kRoundedSize * kRoundedSize * 4, 255);
        const float radius = kRoundedSize * 0.5f;
        for (int y = 0; y < kRoundedSize; ++y) {
            for (int x = 0; x < kRoundedSize; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        // Samples sit at the centres of a 4 x 4 grid, measured from the disc's
                        // centre: for x = 0 they are -31.875, -31.625, -31.375 and -31.125.
                        const float px =
                            static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4.0f - radius;
                        const float py =
                            static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4.0f - radius;
                        inside += px * px + py * py <= radius * radius ? 1 : 0;
                    }
                }
                // The share of samples inside becomes the alpha byte: 16 give 255, 8 give 127.
                pixels[(y * kRoundedSize + x) * 4 + 3] =
                    static_cast<std::uint8_t>(inside * 255 / 16);
            }
        }
        _roundedTexture = renderer->CreateTexture(kRoundedSize, kRoundedSize, 4, pixels.data());
    }
    return _roundedTexture;
}

std::uint32_t UiSystem::SpriteTexture(const std::shared_ptr<Sprite>& sprite) {
    IOverlayRenderer* renderer = Renderer();
    if (!renderer || !sprite) {
        return 0;
    }
    auto it = _sprites.find(sprite.get());
    // The address alone proves nothing, since a new sprite may be allocated where a freed one was;
    // the entry counts only if its owner is this very sprite.
    if (it != _sprites.end() && it->second.Owner.lock() == sprite) {
        return it->second.Texture;
    }
    if (it != _sprites.end()) {
        renderer->DestroyTexture(it->second.Texture);  // same address, a new sprite
    }
    const std::uint32_t texture =
        renderer->CreateTexture(sprite->Width(), sprite->Height(), 4, sprite->Pixels().data());
    // The entry does not keep the sprite alive; Draw frees the texture once the owner has expired.
    _sprites[sprite.get()] = {sprite, texture};
    return texture;
}

AtlasGlyph UiSystem::GlyphTexture(const Font& font, int pixelSize, char32_t code) {
    IOverlayRenderer* renderer = Renderer();
    if (!renderer) {
        return {};
    }
    return _atlas.Glyph(*renderer, font, pixelSize, code);
}

}  // namespace engine::ui
