/*
 * Decides for each request whether a video ad plays, and hands control back through the caller's
 * callbacks either way. The start-up routine publishes the instance, initialises the ads service
 * and polls until the default placement is ready. Interstitials pass through a readiness check, a
 * skipped first opportunity and a delay, which share the last show time and a counter; rewarded
 * videos use neither. A finished or skipped ad returns through a one-shot wrapper that reports to
 * analytics before the game continues.
 */
#include "services/AdShower.h"

#include <memory>

#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/platform/AdsService.h"
#include "services/Analytics.h"

using engine::Advertisement;
using engine::Log;
using engine::ShowResult;

AdShower* AdShower::Instance = nullptr;

namespace {

// Runs `fn` on its first call only: a service that reports a result twice must not
// run the game's continuation twice.
template <class Fn>
auto Once(Fn fn) {
    // The flag sits behind a shared_ptr because std::function copies its target: every copy then
    // sees the same flag. It is set before `fn` runs, so a repeated result arriving during the
    // call is dropped too.
    return [fn = std::move(fn), called = std::make_shared<bool>(false)](auto&&... args) {
        if (*called) {
            return;
        }
        *called = true;
        fn(std::forward<decltype(args)>(args)...);
    };
}

void Call(const std::function<void()>& fn) {
    if (fn) {
        fn();
    }
}

}  // namespace

void AdShower::Start() {
    StartRoutine(StartUp());
}

void AdShower::OnDestroy() {
    // An older component destroyed after a newer one has started must not clear the newer one's
    // pointer.
    if (Instance == this) {
        Instance = nullptr;
    }
}

engine::Routine AdShower::StartUp() {
    _lastShow = engine::Time::time();
    _curCnt = 0;
    // Published before the AdEnabled check, because callers reach ShowAd through Instance even
    // when ads are off.
    Instance = this;
    if (!AdEnabled) {
        co_return;
    }
    Advertisement::Initialize(GameId, TestMode);
    for (;;) {
        const bool ready = Advertisement::IsReady(PlacementDefault);
        Log::Info("Ad: {0}", ready ? "True" : "False");
        co_await engine::Seconds{1.0f};
        if (ready) {
            co_return;
        }
    }
}

void AdShower::ShowAd(std::function<void()> callback) {
    if (!AdEnabled || !Advertisement::IsReady(PlacementDefault)) {
        Call(callback);
        return;
    }
    if (_curCnt == 0) {
        // The first opportunity after start never shows an ad.
        _curCnt = 1;
        Call(callback);
        return;
    }
    const float now = engine::Time::time();
    // With ShowDelay 10 and _lastShow 3, a request at 12.9 goes on without an ad and one at 13
    // passes.
    if (now - _lastShow < ShowDelay) {
        Call(callback);
        return;
    }
    // The delay runs from this request, not from the moment the ad closes.
    _lastShow = now;
    ++_curCnt;

    auto content = Advertisement::GetPlacementContent(PlacementDefault);
    if (content && content->IsVideo) {
        Analytics::ShowAd(false);
        Advertisement::Show(content, Once([callback](ShowResult result) {
                                if (result == ShowResult::Finished) {
                                    Analytics::CompleteAd(false);
                                } else {
                                    Analytics::SkipAd(false);
                                }
                                Call(callback);
                            }));
        return;
    }
    Call(callback);
    Log::Error("ShowAd error");
}

bool AdShower::IsRewardReady() const {
    return AdEnabled && Advertisement::IsReady(PlacementReward);
}

void AdShower::ShowReward(std::function<void()> callbackOk, std::function<void()> callbackFail) {
    if (!AdEnabled) {
        Call(callbackFail);
        return;
    }
    auto content = Advertisement::GetPlacementContent(PlacementReward);
    if (content && content->IsVideo) {
        Analytics::ShowAd(true);
        Advertisement::Show(content, Once([callbackOk, callbackFail](ShowResult result) {
                                if (result == ShowResult::Finished) {
                                    Analytics::CompleteAd(true);
                                    Call(callbackOk);
                                } else {
                                    Analytics::SkipAd(true);
                                    Call(callbackFail);
                                }
                            }));
        return;
    }
    Log::Error("ShowAd error");
    Call(callbackFail);
}

bool AdShower::HoldsBackKey() const {
    return Advertisement::HoldsBackKey();
}
