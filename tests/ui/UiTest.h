#pragma once

// A headless engine with the headless renderer and a recording text-input service,
// and helpers that click through scripted input and rasterize what was drawn.

#include <gtest/gtest.h>

#include <memory>

#include "SoftwareRaster.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/ui/TextInputService.h"
#include "engine/ui/Widgets.h"

class RecordingTextInput : public engine::ITextInputService {
public:
    void StartTextInput(engine::Vec2 min, engine::Vec2 max) override {
        Active = true;
        ++Starts;
        LastMin = min;
        LastMax = max;
    }
    void StopTextInput() override {
        Active = false;
        ++Stops;
    }
    bool Active = false;
    int Starts = 0;
    int Stops = 0;
    engine::Vec2 LastMin{0.0f};
    engine::Vec2 LastMax{0.0f};
};

class UiTest : public ::testing::Test {
protected:
    UiTest()
        : renderer(engine::HeadlessRenderer::Install(eng)),
          textInput(std::make_shared<RecordingTextInput>()) {
        eng.FrameTime = 0.02f;
        eng.Platform().ScreenWidth = 1920;
        eng.Platform().ScreenHeight = 1080;
        eng.GetEngine().SetService<engine::ITextInputService>(textInput);
    }

    // Screen pixels of the centre of an element, as laid out in the last frame.
    engine::Vec2 CentreOf(engine::GameObject* object) {
        return object->GetComponent<engine::ui::RectTransform>()->ScreenBounds().Center();
    }

    // Mouse press at `down`, release at `up`, one frame each.
    void Click(engine::Vec2 down, engine::Vec2 up) {
        eng.Platform().Pointer = down;
        eng.Platform().Fire1 = true;
        eng.Step();
        eng.Platform().Pointer = up;
        eng.Platform().Fire1 = false;
        eng.Step();
    }
    void Click(engine::Vec2 at) { Click(at, at); }
    void Click(engine::GameObject* object) { Click(CentreOf(object)); }

    SoftwareImage Screen() {
        return RasterizeOverlay(*renderer, eng.Platform().ScreenWidth, eng.Platform().ScreenHeight);
    }

    engine::HeadlessEngine eng;
    std::shared_ptr<engine::HeadlessRenderer> renderer;
    std::shared_ptr<RecordingTextInput> textInput;
};
