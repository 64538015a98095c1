#pragma once

// The settings screen's switches (music, sound effects, shadows, and camera shake) and the
// program-wide settings-changed event; SettingsApply re-applies one setting to the
// audio source or light on its object whenever the event fires.
//
// The saved preferences are the truth and the switches mirror them: when the panel is
// made, the switches take the saved values without writing them back (SaveChanges does
// nothing until the component's first per-frame update).

#include <cstdint>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/Ref.h"

namespace engine {
class AudioSource;
class Light;
namespace ui {
class Switch;
}
}  // namespace engine
class UIShower;

enum class SettingType : std::int32_t { Sound = 0, Music = 1, Light = 2 };

class SettingsUI : public engine::Component {
public:
    // Raised by SettingsUI only, whenever the switches change.
    static engine::Event<> OnSettingsChanged;

    struct Parts {
        UIShower* MusicBtn = nullptr;
        UIShower* SoundBtn = nullptr;
        UIShower* ShadowsBtn = nullptr;
        engine::ui::Switch* MusicTgl = nullptr;
        engine::ui::Switch* SoundTgl = nullptr;
        engine::ui::Switch* ShadowsTgl = nullptr;
        // Optional: the camera-shake switch.
        UIShower* ShakeBtn = nullptr;
        engine::ui::Switch* ShakeTgl = nullptr;
    };
    // The rows and switches are made first: the component takes them when created.
    explicit SettingsUI(const Parts& parts);

    engine::Ref<UIShower> MusicBtn, SoundBtn, ShadowsBtn, ShakeBtn;
    engine::Ref<engine::ui::Switch> MusicTgl, SoundTgl, ShadowsTgl, ShakeTgl;

    // Shows the rows (the screen flow's hide-all hides them).
    void Show();
    // Bound to each switch's value change: saves Music, Sound and EnableShadows (and the
    // camera shake) from the switches and raises OnSettingsChanged.
    void SaveChanges();

    // Sets the switches to the saved values and raises OnSettingsChanged.
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

private:
    bool _first = true;
    engine::EventHandle _subscriptions[4] = {0, 0, 0, 0};
};

class SettingsApply : public engine::Component {
public:
    explicit SettingsApply(::SettingType type) : SettingType(type) {}

    ::SettingType SettingType = ::SettingType::Sound;

    // Takes the audio source (and its authored volume) and the light on this object,
    // applies once and follows OnSettingsChanged.
    void Start() override;
    // Leaves the program-wide event, so that no handler outlives its scene.
    void OnDestroy() override;

    void Apply();

private:
    engine::Ref<engine::AudioSource> _audioSource;
    engine::Ref<engine::Light> _light;
    float _startVolume = 1.0f;
    engine::EventHandle _subscription = 0;
};
