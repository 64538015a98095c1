#pragma once

// The one component through which the game shows video ads: an interstitial
// ("video") before a game, which it may decline to show, and a rewarded video
// ("rewardedVideo") that the player chooses to watch. Whatever happens, the caller's
// continuation runs exactly once.
//
//   AdShower::Instance->ShowAd([this] { StartGame(); });
//   if (AdShower::Instance->IsRewardReady()) {
//       AdShower::Instance->ShowReward([this] { Continue(); }, [this] { GiveUp(); });
//   }

#include <functional>
#include <string>

#include "engine/core/Object.h"

class AdShower : public engine::Component {
public:
    static AdShower* Instance;

    static constexpr bool TestMode = false;
    static constexpr const char* PlacementDefault = "video";
    static constexpr const char* PlacementReward = "rewardedVideo";

    // The game's identifier with the ads service (a setting of the scene).
    std::string GameId = "3504171";
    // Least game-clock seconds between two interstitials.
    float ShowDelay = 10.0f;
    // False: every request completes at once without an ad.
    bool AdEnabled = true;

    void Start() override;
    void OnDestroy() override;

    void ShowAd(std::function<void()> callback);
    bool IsRewardReady() const;
    void ShowReward(std::function<void()> callbackOk, std::function<void()> callbackFail);

    // True while an ad covers the screen and in the frame in which the back key closed
    // one: the screens leave that back key to the ad.
    bool HoldsBackKey() const;

    // For tests and tools.
    float LastShow() const { return _lastShow; }
    int CurCnt() const { return _curCnt; }

private:
    engine::Routine StartUp();

    float _lastShow = 0.0f;
    int _curCnt = 0;
};
