#include <gtest/gtest.h>

#include <cstdlib>

#include "UiTest.h"

using namespace engine;
using namespace engine::ui;

namespace {

bool IsRed(Pixel p) {
    return p.R > 180 && p.G < 70 && p.B < 70;
}
bool IsWhite(Pixel p) {
    return p.R > 180 && p.G > 180 && p.B > 180;
}

// Set THRONG_UI_PNG_DIR to look at what the tests drew.
void Keep(const SoftwareImage& image, const std::string& name) {
    if (const char* dir = std::getenv("THRONG_UI_PNG_DIR")) {
        image.WritePng(std::string(dir) + "/" + name + ".png");
    }
}

struct Span {
    int MinX = 1 << 30;
    int MaxX = -1;
    int Count = 0;
    void Add(int x) {
        MinX = std::min(MinX, x);
        MaxX = std::max(MaxX, x);
        ++Count;
    }
};

}  // namespace

class DrawingTest : public UiTest {
protected:
    void SetUp() override {
        eng.Platform().ScreenWidth = 1000;
        eng.Platform().ScreenHeight = 1080;
        canvas = CreateCanvas(eng.GetScene());
    }
    GameObject* canvas = nullptr;
};

TEST_F(DrawingTest, TheColourRunOfALabelIsDrawnInItsColour) {
    Label* label = CreateLabel(canvas, "Title", "Throng <color=#FF0000>Толпа</color> go", 80);
    label->Rect()->Place({0.5f, 0.5f}, {0, 0}, {1000, 200});
    eng.Step();
    const SoftwareImage img = Screen();
    Keep(img, "colour_run");
    Span red, white;
    for (int y = 440; y < 640; ++y) {
        for (int x = 0; x < img.Width; ++x) {
            const Pixel p = img.At(x, y);
            if (IsRed(p)) {
                red.Add(x);
            } else if (IsWhite(p)) {
                white.Add(x);
            }
        }
    }
    ASSERT_GT(red.Count, 500);
    ASSERT_GT(white.Count, 500);
    // The red word sits between the white ones.
    EXPECT_GT(red.MinX, white.MinX + 100);
    EXPECT_LT(red.MaxX, white.MaxX - 50);
    // Nothing is drawn outside the label's line.
    for (int x = 0; x < img.Width; x += 7) {
        EXPECT_FALSE(IsWhite(img.At(x, 100)));
        EXPECT_FALSE(IsWhite(img.At(x, 1000)));
    }
}

TEST_F(DrawingTest, LaterInTheHierarchyIsDrawnOnTop) {
    Image* panel = CreateImage(canvas, "Panel", Rgb(0x0000FF));
    panel->Rect()->Place({0, 0}, {0, 0}, {100, 100}, {400, 400});
    Image* child = CreateImage(panel->Object(), "Child", Rgb(0xFF0000));
    child->Rect()->Place({0, 0}, {0, 0}, {0, 0}, {200, 200});
    Image* sibling = CreateImage(canvas, "Sibling", Rgb(0x00FF00));
    sibling->Rect()->Place({0, 0}, {0, 0}, {250, 250}, {100, 100});
    eng.Step();
    const SoftwareImage img = Screen();
    Keep(img, "order");
    EXPECT_TRUE(IsRed(img.At(150, 150)));  // child over its parent
    const Pixel blue = img.At(450, 450);
    EXPECT_EQ(blue.B, 255);                // the parent where the child is not
    const Pixel green = img.At(275, 275);  // the later sibling over the child
    EXPECT_EQ(green.G, 255);
    EXPECT_EQ(green.R, 0);

    // A canvas with a higher sort order covers one with a lower.
    GameObject* top = CreateCanvas(eng.GetScene(), "Top", 5);
    CreateImage(top, "White")->Rect()->Place({0, 0}, {0, 0}, {0, 0}, {1000, 1080});
    GameObject* under = CreateCanvas(eng.GetScene(), "Under", -5);
    CreateImage(under, "Black", Colors::Black)->Rect()->Stretch();
    eng.Step();
    EXPECT_TRUE(IsWhite(Screen().At(150, 150)));
}

TEST_F(DrawingTest, RoundedCornersLeaveTheCornerEmpty) {
    Image* box = CreateImage(canvas, "Box", Colors::White, ImageType::Rounded);
    box->CornerRadius = 50;
    box->Rect()->Place({0, 0}, {0, 0}, {100, 100}, {300, 200});
    Image* disc = CreateImage(canvas, "Disc", Colors::White, ImageType::Rounded);
    disc->CornerRadius = 1000;  // clamped to half the size: a circle
    disc->Rect()->Place({0, 0}, {0, 0}, {500, 100}, {200, 200});
    eng.Step();
    const SoftwareImage img = Screen();
    Keep(img, "rounded");
    EXPECT_EQ(img.At(101, 101).R, 0);  // the corner is cut
    EXPECT_EQ(img.At(398, 298).R, 0);
    EXPECT_TRUE(IsWhite(img.At(150, 150)));  // inside the arc
    EXPECT_TRUE(IsWhite(img.At(250, 101)));  // the straight edge is full
    EXPECT_TRUE(IsWhite(img.At(600, 200)));  // the disc's centre
    EXPECT_EQ(img.At(510, 110).R, 0);        // its corner
    EXPECT_TRUE(IsWhite(img.At(502, 200)));  // its edge, on the circle
}

TEST_F(DrawingTest, ASpriteIsDrawnUprightAndItsTextureFreedWithIt) {
    // 2 x 2 pixels, top row first: red, green / blue, white.
    auto sprite = Sprite::Create(2, 2,
                                 {255, 0, 0, 255, 0, 255, 0, 255,  //
                                  0, 0, 255, 255, 255, 255, 255, 255});
    Image* image = CreateImage(canvas, "Sprite", Colors::White, ImageType::Sprite);
    image->Sprite = sprite;
    image->Rect()->Place({0, 0}, {0, 0}, {0, 0}, {400, 400});
    eng.Step();
    SoftwareImage img = Screen();
    EXPECT_TRUE(IsRed(img.At(50, 350)));    // top left
    EXPECT_EQ(img.At(350, 350).G, 255);     // top right
    EXPECT_EQ(img.At(50, 50).B, 255);       // bottom left
    EXPECT_TRUE(IsWhite(img.At(350, 50)));  // bottom right
    const std::size_t textures = renderer->TextureCount();

    image->Color = Color(1, 1, 1, 0.5f);  // the colour multiplies the sprite
    eng.Step();
    img = Screen();
    EXPECT_NEAR(img.At(350, 50).R, 128, 2);

    image->Sprite.reset();
    sprite.reset();
    eng.Step();
    EXPECT_EQ(renderer->TextureCount(), textures - 1);
}

TEST_F(DrawingTest, GlyphsAreRasterizedOnceAndTheAtlasIsReused) {
    Label* label = CreateLabel(canvas, "Score", "Score: 0123", 48);
    eng.Step(3);
    const std::size_t textures = renderer->TextureCount();
    const auto* page = renderer->FindTexture(renderer->LastOverlay().Commands.at(0).Texture);
    ASSERT_NE(page, nullptr);
    const std::vector<std::uint8_t> pixels = page->Pixels;
    label->SetText("Score: 3210");  // the same glyphs
    eng.Step(3);
    EXPECT_EQ(renderer->TextureCount(), textures);
    EXPECT_EQ(page->Pixels, pixels);  // nothing new was rasterized into the atlas
    // One draw command for the whole label (one atlas page).
    EXPECT_EQ(renderer->LastOverlay().Commands.size(), 1u);
}

TEST_F(DrawingTest, TextGrowsWithTheScreen) {
    Label* label = CreateLabel(canvas, "Text", "Привет, мир", 40);
    label->Rect()->Place({0, 0}, {0, 0}, {0, 0}, {1000, 100});
    label->Alignment = TextAnchor::MiddleLeft;
    auto width = [&] {
        eng.Step();
        const SoftwareImage img = Screen();
        int maxX = -1;
        for (int y = 0; y < img.Height; ++y) {
            for (int x = 0; x < img.Width; ++x) {
                if (img.At(x, y).R > 128) {
                    maxX = std::max(maxX, x);
                }
            }
        }
        return maxX;
    };
    const int normal = width();
    ASSERT_GT(normal, 100);
    eng.Platform().ScreenWidth = 2000;
    eng.Platform().ScreenHeight = 2160;
    const int big = width();
    EXPECT_NEAR(big, 2 * normal, 8);
}

TEST_F(DrawingTest, ElementsFarOffScreenAreNotDrawn) {
    Image* stick = CreateImage(canvas, "Stick", Colors::White, ImageType::Rounded, {400, 400});
    stick->Rect()->Place({0, 0}, {0.5f, 0.5f}, {0, 0}, {400, 400});
    CreateImage(stick->Object(), "Knob", Colors::White, ImageType::Rounded, {50, 50});
    eng.Step();
    EXPECT_FALSE(renderer->LastOverlay().Vertices.empty());
    EXPECT_NE(UiSystem::Current()->Raycast({10, 10}), nullptr);
    // Parked where the touch stick goes while nobody touches the screen, on a screen
    // big enough that the position overflows in screen pixels.
    eng.Platform().ScreenHeight = 2160;
    stick->Rect()->AnchoredPosition = {3.4028235e38f, 3.4028235e38f};
    eng.Step();
    EXPECT_TRUE(renderer->LastOverlay().Vertices.empty());
    const SoftwareImage img = Screen();
    EXPECT_EQ(img.At(10, 10).R, 0);
    // Nor does it catch the pointer.
    EXPECT_EQ(UiSystem::Current()->Raycast({10, 10}), nullptr);
}

TEST_F(DrawingTest, WithoutARendererNothingIsSubmittedAndInputStillWorks) {
    HeadlessEngine bare;
    GameObject* c = CreateCanvas(bare.GetScene());
    Button* b = CreateButton(c, "B", "B");
    int clicks = 0;
    b->OnClick.Subscribe([&] { ++clicks; });
    bare.Step();
    bare.Platform().Pointer = {640, 360};
    bare.Platform().Fire1 = true;
    bare.Step();
    bare.Platform().Fire1 = false;
    bare.Step();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(UiSystem::Current()->LastDrawList().Vertices.empty());
}
