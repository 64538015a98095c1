#include "scores/SaveData.h"

#include <exception>

#include "engine/core/Log.h"
#include "engine/core/Preferences.h"
#include "engine/platform/Application.h"

// Store keys: these strings are the preference file's format.
namespace {
constexpr const char* kBestScore = "_bestScore";
constexpr const char* kSound = "_sound";
constexpr const char* kMusic = "_music";
constexpr const char* kShadows = "_shadows";
constexpr const char* kCameraShake = "_cameraShake";
constexpr const char* kFirstRun = "_firstRun";
constexpr const char* kReview = "_review";
constexpr const char* kUserName = "_userName";
constexpr const char* kUserKey = "_userKey";

engine::IPreferenceStore& Store() {
    engine::IPreferenceStore& store = engine::Preferences::Store();
    // A stale process never lowers the best that another one wrote.
    store.KeepHighest(kBestScore);
    return store;
}
}  // namespace

std::optional<std::string> SaveData::_userKey;
std::optional<std::string> SaveData::_userName;
bool SaveData::_hasChanges = false;
// For these switches -1 means not read yet, 0 off and 1 on.
int SaveData::_shadows = -1;
int SaveData::_cameraShake = -1;
int SaveData::_sound = -1;
int SaveData::_music = -1;
int SaveData::_review = -1;
int SaveData::_firstRun = -1;
float SaveData::_bestScore = -1.0f;

// Only a stored 1 counts as true; a stored 2 would read as false. The absent value fills the cache
// but is not written back.
bool SaveData::GetBool(int& cache, const char* key, int absent) {
    if (cache < 0) {
        cache = Store().GetInt(key, absent);
    }
    return cache == 1;
}

void SaveData::SetBool(int& cache, const char* key, bool value) {
    const int v = value ? 1 : 0;
    // Compares with the cache, not the store: before the first read the cache is -1, so either
    // value is written and marked as a change, even if the store already holds it.
    if (v != cache) {
        cache = v;
        _hasChanges = true;
        Store().SetInt(key, cache);
    }
}

float SaveData::BestScore() {
    // Negative marks a score not read yet, so real scores are expected to be 0 or more.
    if (_bestScore < 0.0f) {
        _bestScore = Store().GetFloat(kBestScore, 0.0f);
    }
    return _bestScore;
}

// Takes any different value, including a lower one; no maximum is kept here.
void SaveData::SetBestScore(float value) {
    if (value != _bestScore) {
        _bestScore = value;
        _hasChanges = true;
        Store().SetFloat(kBestScore, value);
    }
}

bool SaveData::Sound() {
    return GetBool(_sound, kSound, 1);
}
void SaveData::SetSound(bool value) {
    SetBool(_sound, kSound, value);
}
bool SaveData::Music() {
    return GetBool(_music, kMusic, 1);
}
void SaveData::SetMusic(bool value) {
    SetBool(_music, kMusic, value);
}
bool SaveData::Review() {
    return GetBool(_review, kReview, 0);
}
void SaveData::SetReview(bool value) {
    SetBool(_review, kReview, value);
}
bool SaveData::FirstRun() {
    // A missing key counts as the first run, and this stays so until SetFirstRun(false) is called.
    return GetBool(_firstRun, kFirstRun, 1);
}
void SaveData::SetFirstRun(bool value) {
    SetBool(_firstRun, kFirstRun, value);
}
bool SaveData::EnableShadows() {
    return GetBool(_shadows, kShadows, 1);
}
void SaveData::SetEnableShadows(bool value) {
    SetBool(_shadows, kShadows, value);
}

bool SaveData::CameraShake() {
    return GetBool(_cameraShake, kCameraShake, 1);
}

void SaveData::SetCameraShake(bool value) {
    SetBool(_cameraShake, kCameraShake, value);
}

std::string SaveData::UserName() {
    if (!_userName) {
        _userName = Store().GetString(kUserName, "");
    }
    return *_userName;
}

void SaveData::SetUserName(const std::string& value) {
    // Kept as the store keeps it (valid UTF-8, bounded), so the cache and the store agree.
    const std::string kept = engine::StorableString(value);
    if (!_userName || *_userName != kept) {
        _userName = kept;
        _hasChanges = true;
        Store().SetString(kUserName, kept);
    }
}

std::string SaveData::UserKey() {
    if (!_userKey || _userKey->empty()) {
        // Made once even when two games start together on a fresh install.
        bool made = false;
        _userKey = Store().GetOrCreateString(kUserKey, [&made] {
            made = true;
            return engine::NewGuid();
        });
        _hasChanges = _hasChanges || made;
    }
    return *_userKey;
}

void SaveData::Save() {
    if (!_hasChanges) {
        return;
    }
    // Changes stay pending until a flush succeeds, so the next Save tries again; a
    // store that throws is a failed flush too, never the end of the game.
    bool flushed = false;
    try {
        flushed = Store().Flush();
    } catch (const std::exception& e) {
        engine::Log::Error("Could not save preferences: {0}", e.what());
    } catch (...) {
        engine::Log::Error("Could not save preferences: unknown error");
    }
    if (flushed) {
        _hasChanges = false;
    }
}

// Makes the next getters read the store again. Values already given to the store are not taken
// back, but the pending mark is lost, so call Save first if they must be flushed.
void SaveData::ResetCache() {
    _userKey.reset();
    _userName.reset();
    _hasChanges = false;
    _shadows = -1;
    _cameraShake = -1;
    _sound = -1;
    _music = -1;
    _review = -1;
    _firstRun = -1;
    _bestScore = -1.0f;
}

engine::SystemLanguage SaveData::Language() {
    return engine::Application::GetSystemLanguage();
}
