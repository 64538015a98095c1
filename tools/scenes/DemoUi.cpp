#include "scenes/DemoUi.h"

#include <cmath>
#include <vector>

#include "engine/audio/AudioSource.h"
#include "engine/ui/Widgets.h"

using namespace engine;
using namespace engine::ui;

engine::AudioClipPtr MakeDemoClickSound() {
    constexpr int kRate = 44100;
    constexpr float kSeconds = 0.08f;
    std::vector<float> samples(static_cast<std::size_t>(kRate * kSeconds));
    float phase = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        const float frequency = 1400.0f - 700.0f * (t / kSeconds);  // falls an octave
        phase += 2.0f * 3.14159265f * frequency / kRate;
        const float attack = std::min(1.0f, t / 0.002f);
        samples[i] = 0.6f * attack * std::exp(-t * 45.0f) * std::sin(phase);
    }
    return AudioClip::FromFloat("ui_click", samples, 1, kRate);
}

void BuildDemoUi(engine::Scene& scene) {
    GameObject* canvas = CreateCanvas(scene, "DemoUi", 10);

    Image* panel =
        CreateImage(canvas, "Panel", Color(0.08f, 0.1f, 0.14f, 0.82f), ImageType::Rounded);
    panel->CornerRadius = 28.0f;
    panel->Rect()->Place({0.0f, 1.0f}, {0.0f, 1.0f}, {40.0f, -40.0f}, {820.0f, 560.0f});
    GameObject* p = panel->Object();

    Label* title =
        CreateLabel(p, "Title", "Throng — <color=#FFB000>Толпа</color> на поле боя", 46.0f);
    title->Rect()->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0.0f, -24.0f}, {760.0f, 70.0f});

    Label* info =
        CreateLabel(p, "Greeting", "Latin and Cyrillic, two lines\nЛатиница и кириллица", 30.0f);
    info->Rect()->Place({0.5f, 1.0f}, {0.5f, 1.0f}, {0.0f, -104.0f}, {760.0f, 90.0f});
    info->Color = Rgb(0xC8D2DC);

    Button* button = CreateButton(p, "SoundButton", "Click / Клик", 36.0f, {360.0f, 90.0f});
    button->Rect()->Place({0.0f, 0.5f}, {0.0f, 0.5f}, {40.0f, -10.0f}, {360.0f, 90.0f});
    auto* click = button->Object()->AddComponent<AudioSource>();
    click->SetClip(MakeDemoClickSound());
    button->OnClick.Subscribe([ref = Ref<AudioSource>(click)] {
        if (AudioSource* source = ref.Get()) {
            source->Play();
        }
    });

    Switch* sound = CreateSwitch(p, "SoundSwitch", true, {120.0f, 60.0f});
    sound->Rect()->Place({1.0f, 0.5f}, {1.0f, 0.5f}, {-40.0f, -10.0f}, {120.0f, 60.0f});
    Label* soundLabel = CreateLabel(p, "SoundLabel", "Sound / Звук", 32.0f, {240.0f, 60.0f});
    soundLabel->Alignment = TextAnchor::MiddleRight;
    soundLabel->Rect()->Place({1.0f, 0.5f}, {1.0f, 0.5f}, {-180.0f, -10.0f}, {240.0f, 60.0f});
    sound->OnValueChanged.Subscribe([ref = Ref<AudioSource>(click)](bool on) {
        if (AudioSource* source = ref.Get()) {
            source->SetVolume(on ? 1.0f : 0.0f);  // muted by volume: the click still plays
        }
    });

    InputField* name = CreateInputField(p, "NameField", "Your name / Ваше имя", 34.0f);
    name->Rect()->Place({0.5f, 0.0f}, {0.5f, 0.0f}, {0.0f, 40.0f}, {740.0f, 84.0f});
    name->CharacterLimit = 24;
    name->OnSubmit.Subscribe([ref = Ref<Label>(info)](const std::string& text) {
        if (Label* label = ref.Get()) {
            label->SetText(text.empty() ? "Привет!"
                                        : "Привет, " + text + "!\nHello, " + text + "!");
        }
    });
}
