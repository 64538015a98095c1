#pragma once

// What the game keeps across runs: the personal best, the settings switches, the
// tutorial and rating flags, the leaderboard name and the anonymous leaderboard
// identity, over the engine's preference store.
//
// Every value is read from the store at most once per run and then answered from a
// cache; every change is written through to the store at once; the store reaches
// durable storage only with Save(), and only if something changed since the last one.
// Main thread only.

#include <optional>
#include <string>

#include "engine/platform/SystemLanguage.h"

class SaveData {
public:
    SaveData() = delete;

    static float BestScore();
    static void SetBestScore(float value);

    static bool Sound();
    static void SetSound(bool value);
    static bool Music();
    static void SetMusic(bool value);
    // The rating question has been dealt with.
    static bool Review();
    static void SetReview(bool value);
    // The tutorial is still to be shown.
    static bool FirstRun();
    static void SetFirstRun(bool value);
    static bool EnableShadows();
    static void SetEnableShadows(bool value);
    // The camera shakes on heavy blows and big rises ("_cameraShake", 1 or 0, default 1).
    static bool CameraShake();
    static void SetCameraShake(bool value);

    static std::string UserName();
    static void SetUserName(const std::string& value);

    // The leaderboard identity: a GUID text made and stored the first time it is asked
    // for. It is the player's credential on the score server; never show or log it.
    static std::string UserKey();

    // The device's language as the platform reports it, asked afresh on every call
    // (not stored).
    static engine::SystemLanguage Language();

    // Flushes the store if a value changed since the last flush.
    static void Save();

    // Forgets every cached value, as at program start (after the store was replaced).
    static void ResetCache();

private:
    static bool GetBool(int& cache, const char* key, int absent);
    static void SetBool(int& cache, const char* key, bool value);

    static std::optional<std::string> _userKey;
    static std::optional<std::string> _userName;
    static bool _hasChanges;
    static int _shadows;
    static int _cameraShake;
    static int _sound;
    static int _music;
    static int _review;
    static int _firstRun;
    static float _bestScore;
};
