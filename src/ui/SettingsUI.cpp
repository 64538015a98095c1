/*
 * Ties the settings switches to SaveData and announces changes through one static event.
 * SettingsUI loads the saved values into its switches and writes them back when one is flipped.
 * SettingsApply gives a light or an audio source the saved setting at Start and again at each
 * raise. The event carries no values: listeners read SaveData, so saving has to come before
 * raising.
 */
#include "ui/SettingsUI.h"

#include "engine/audio/AudioSource.h"
#include "engine/render/Light.h"
#include "engine/ui/Controls.h"
#include "scores/SaveData.h"
#include "ui/UIShower.h"

// Static, so it outlives the components listening to it; they have to unsubscribe when destroyed.
engine::Event<> SettingsUI::OnSettingsChanged;

SettingsUI::SettingsUI(const Parts& parts)
    : MusicBtn(parts.MusicBtn),
      SoundBtn(parts.SoundBtn),
      ShadowsBtn(parts.ShadowsBtn),
      MusicTgl(parts.MusicTgl),
      SoundTgl(parts.SoundTgl),
      ShadowsTgl(parts.ShadowsTgl) {
    ShakeBtn = parts.ShakeBtn;
    ShakeTgl = parts.ShakeTgl;
}

void SettingsUI::Awake() {
    engine::ui::Switch* switches[4] = {MusicTgl.Get(), SoundTgl.Get(), ShadowsTgl.Get(),
                                       ShakeTgl.Get()};
    for (int i = 0; i < 4; ++i) {
        if (switches[i]) {
            // Subscribed before the saved values are loaded below. SaveChanges returns while
            // _first is set, which keeps a switch loaded early from saving the others before they
            // have their values.
            _subscriptions[i] =
                switches[i]->OnValueChanged.Subscribe([this](bool) { SaveChanges(); });
        }
    }
    if (MusicTgl) {
        MusicTgl->SetIsOn(SaveData::Music());
    }
    if (SoundTgl) {
        SoundTgl->SetIsOn(SaveData::Sound());
    }
    if (ShadowsTgl) {
        ShadowsTgl->SetIsOn(SaveData::EnableShadows());
    }
    if (ShakeTgl) {
        ShakeTgl->SetIsOn(SaveData::CameraShake());
    }
    // Raised directly, because SaveChanges would return early at this point.
    OnSettingsChanged.Raise();
}

void SettingsUI::Update() {
    // From the first update on, a change of a switch counts as the player's and is saved.
    _first = false;
}

void SettingsUI::OnDestroy() {
    engine::ui::Switch* switches[4] = {MusicTgl.Get(), SoundTgl.Get(), ShadowsTgl.Get(),
                                       ShakeTgl.Get()};
    for (int i = 0; i < 4; ++i) {
        // An id of 0 means that nothing was subscribed for this switch.
        if (switches[i] && _subscriptions[i] != 0) {
            switches[i]->OnValueChanged.Unsubscribe(_subscriptions[i]);
        }
    }
}

void SettingsUI::Show() {
    for (UIShower* row : {MusicBtn.Get(), SoundBtn.Get(), ShadowsBtn.Get(), ShakeBtn.Get()}) {
        if (row) {
            row->Show();
        }
    }
}

// Writes the state of each switch present, whichever one changed; the setting of an unset switch
// stays as saved.
void SettingsUI::SaveChanges() {
    if (_first) {
        return;
    }
    if (MusicTgl) {
        SaveData::SetMusic(MusicTgl->IsOn());
    }
    if (SoundTgl) {
        SaveData::SetSound(SoundTgl->IsOn());
        // One-shot sounds (blows, deaths) ask the audio layer's switch as they play.
        engine::SoundEffects::SetOn(SaveData::Sound());
    }
    if (ShadowsTgl) {
        SaveData::SetEnableShadows(ShadowsTgl->IsOn());
    }
    if (ShakeTgl) {
        SaveData::SetCameraShake(ShakeTgl->IsOn());
    }
    OnSettingsChanged.Raise();
}

void SettingsApply::Start() {
    _audioSource = GetComponent<engine::AudioSource>();
    if (_audioSource) {
        // Has to be read before Apply, which may set the volume to 0; this is the level restored
        // when the setting is turned on again.
        _startVolume = _audioSource->Volume();
    }
    _light = GetComponent<engine::Light>();
    // Applied once by hand, since the raise in SettingsUI::Awake may have come before this
    // subscription.
    Apply();
    _subscription = SettingsUI::OnSettingsChanged.Subscribe([this] { Apply(); });
}

void SettingsApply::OnDestroy() {
    if (_subscription != 0) {
        SettingsUI::OnSettingsChanged.Unsubscribe(_subscription);
        _subscription = 0;
    }
}

void SettingsApply::Apply() {
    switch (SettingType) {
        // The leading :: is needed because the member SettingType hides the enum of the same name
        // inside the class.
        case ::SettingType::Light:
            if (_light) {
                _light->Shadows = SaveData::EnableShadows() ? engine::LightShadows::Hard
                                                            : engine::LightShadows::None;
            }
            break;
        case ::SettingType::Music:
            if (_audioSource) {
                _audioSource->SetVolume(SaveData::Music() ? _startVolume : 0.0f);
            }
            break;
        case ::SettingType::Sound:
            if (_audioSource) {
                _audioSource->SetVolume(SaveData::Sound() ? _startVolume : 0.0f);
            }
            break;
    }
}
