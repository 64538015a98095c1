#pragma once

// The root of a user interface. Everything under a Canvas object that has a
// RectTransform is laid out in reference pixels, 1080 of them to the screen's height
// (the width follows the screen's aspect), drawn over the 3D scene in hierarchy order
// (parents first, then children in order; canvases by SortOrder), and receives the
// pointer: the topmost graphic under it that is a raycast target takes a press, and
// the button, switch or field on it or on its nearest ancestor handles it.
//
//   GameObject* canvas = CreateCanvas(scene);
//   Label* title = CreateLabel(canvas, "Title", "Throng", 72);
//   title->Rect()->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0, -40}, {800, 100});

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Overlay.h"
#include "engine/ui/Color.h"
#include "engine/ui/GlyphAtlas.h"
#include "engine/ui/RectTransform.h"

namespace engine::ui {

class Graphic;
class DrawContext;
class Selectable;
class InputField;
class Font;
class Sprite;

class Canvas : public Component {
public:
    int SortOrder = 0;                // higher is drawn later, on top
    float ReferenceHeight = 1080.0f;  // reference pixels to the screen's height

    void Awake() override;
    void Update() override;
    void LateUpdate() override;

    // Screen pixels per reference pixel.
    float ScaleFactor() const;
    RectTransform* Rect() const { return _rect; }

private:
    RectTransform* _rect = nullptr;
};

// The reference height of the canvas that holds `object` (the object itself or the
// nearest parent with a Canvas), or a new canvas's when none does: what a component
// that converts screen pixels to reference pixels asks instead of assuming one.
float CanvasReferenceHeight(const GameObject* object);

// The user interface of one engine: canvases, pointer state, the focused input field,
// and the textures it made on the overlay renderer. Made on first use and kept as an
// engine service.
class UiSystem {
public:
    // The current engine's system (made if needed); null without an engine.
    static UiSystem* Current();

    // Lays out every canvas and handles this frame's pointer and keyboard input
    // (runs once per frame, from the first canvas to update).
    void ProcessInput();
    // Lays out and draws every canvas and submits the list to the overlay renderer
    // (once per frame, from the first canvas's LateUpdate).
    void Draw();
    // Lays out every active canvas (both of the above start with this).
    void Layout();

    // The interactable control a press at this screen point would reach, or null.
    Selectable* SelectableAt(Vec2 screenPoint) const {
        bool blocked = false;
        return HandlerAt(screenPoint, blocked);
    }
    // The topmost raycast-target graphic under a screen point, or null.
    Graphic* Raycast(Vec2 screenPoint) const;
    // Whether the pointer (or, with touches, the finger) is over a raycast target.
    bool IsPointerOverUi() const;
    bool IsPointerOverUi(long long fingerId) const;

    InputField* FocusedField() const;
    // Moves the focus (null: nothing focused). The field losing it raises OnEndEdit.
    void SetFocus(InputField* field);
    // Takes the focus from a field that is going away, raising nothing (its
    // listeners may be gone already, as when the whole scene is torn down).
    void DropFocus(InputField* field);

    // Keyboard and gamepad focus. Arrows / D-pad / stick move it to the nearest
    // control in that direction, Tab and Shift+Tab through the controls in reading
    // order, Return / Space / A press the focused one. A control counts when it is
    // interactable, laid out visible and the topmost one at its centre (a dialog
    // over a menu keeps the focus to itself). The focus is drawn as a frame once a
    // navigation key was used, until the pointer is pressed.
    bool NavigationEnabled = true;
    Selectable* NavFocus() const { return _navFocus.Get(); }
    bool NavFocusShown() const { return _navShown && _navFocus.Get() != nullptr; }
    void SetNavFocus(Selectable* selectable);
    // The controls the focus can reach now, in reading order (top row first).
    std::vector<Selectable*> NavigableControls() const;
    ui::Color FocusColor{1.0f, 0.85f, 0.2f, 1.0f};

    // The last list submitted to the overlay renderer, for tests and tools.
    const DrawList2D& LastDrawList() const { return _list; }

    // Textures on the current overlay renderer.
    std::uint32_t RoundedCornerTexture();
    std::uint32_t SpriteTexture(const std::shared_ptr<Sprite>& sprite);
    AtlasGlyph GlyphTexture(const Font& font, int pixelSize, char32_t code);

    void RegisterCanvas(Canvas* canvas);
    void RegisterSelectable(Selectable* selectable);
    // The current engine's system if it has one (never makes one).
    static UiSystem* Existing();

    UiSystem();
    ~UiSystem();
    UiSystem(const UiSystem&) = delete;
    UiSystem& operator=(const UiSystem&) = delete;

private:
    // One laid-out element. The list outlives the frame (game code may ask what is
    // under the pointer before this frame's layout), so it holds a Ref.
    struct Node {
        Ref<RectTransform> Rect;
        float Scale;  // canvas scale
    };
    struct PointerState {
        long long Id = 0;
        Ref<Selectable> Pressed;
        Vec2 Position{0.0f};
    };

    void LayoutCanvas(Canvas& canvas);
    void LayoutChildren(GameObject* object, RectTransform* parent, float scale);
    std::vector<Canvas*> SortedCanvases();
    Selectable* HandlerAt(Vec2 screenPoint, bool& blocked) const;
    void PointerDown(long long id, Vec2 position);
    void PointerUp(long long id, Vec2 position, bool cancel);
    void KeyboardInput();
    void NavigationInput();
    void DrawFocus(DrawContext& draw);
    void StartTextInput(const Rect2D& bounds);
    void StopTextInput();
    IOverlayRenderer* Renderer();

    std::vector<Ref<Canvas>> _canvases;
    std::vector<Ref<Selectable>> _selectables;
    std::vector<Node> _nodes;  // draw order, visible elements only
    std::vector<PointerState> _pointers;
    Ref<InputField> _focused;
    Ref<Selectable> _hovered;
    Ref<Selectable> _navFocus;
    bool _navShown = false;
    std::uint64_t _inputFrame = ~0ull;
    std::uint64_t _drawFrame = ~0ull;
    DrawList2D _list;

    IOverlayRenderer* _renderer = nullptr;
    std::uint32_t _roundedTexture = 0;
    struct SpriteEntry {
        std::weak_ptr<ui::Sprite> Owner;
        std::uint32_t Texture = 0;
    };
    std::unordered_map<const Sprite*, SpriteEntry> _sprites;
    GlyphAtlas _atlas;
};

}  // namespace engine::ui
