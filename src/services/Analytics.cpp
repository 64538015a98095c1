/*
 * Turns each game event into one log line and one event for the analytics SDK. The public methods
 * keep no state: they write the log first, then go through one of two helpers that build the
 * event, either a standard one with parameters or a custom one with a name only.
 */
#include "services/Analytics.h"

#include <string>

#include "engine/core/Log.h"

namespace {

using engine::AnalyticsEvent;
using engine::Log;

// fmt prints a bool as lower-case true or false; the ad lines in the log use the capitalised
// words.
const char* BoolText(bool value) {
    return value ? "True" : "False";
}

void Standard(const char* name, engine::AnalyticsParameters parameters = {},
              engine::AnalyticsParameters customData = {}) {
    engine::AnalyticsSdk::Send(
        AnalyticsEvent{name, false, std::move(parameters), std::move(customData)});
}

void Custom(const char* name) {
    engine::AnalyticsSdk::Send(AnalyticsEvent{name, true, {}, {}});
}

}  // namespace

void Analytics::Start() {
    Log::Info("GameStart");
    Standard("game_start");
}

void Analytics::Lose(float score) {
    // fmt's shortest form of a float: 151 for 151.0, 150.5 for 150.5.
    Log::Info("GameOver: {}", score);
    // Widening float to double is exact, so the score sent equals the score logged.
    Standard("game_over", {{"name", std::string("game")}}, {{"score", static_cast<double>(score)}});
}

void Analytics::OpenScreen(ScreenName screen) {
    Log::Info("ScreenVisit: {}", engine::ToString(screen));
    Standard("screen_visit", {{"screen", std::string(engine::ToString(screen))}});
}

void Analytics::ShowAd(bool rewarded) {
    Log::Info("AdStart: {}", BoolText(rewarded));
    Standard("ad_start", {{"rewarded", rewarded}});
}

void Analytics::CompleteAd(bool rewarded) {
    Log::Info("AdComplete: {}", BoolText(rewarded));
    Standard("ad_complete", {{"rewarded", rewarded}});
}

void Analytics::SkipAd(bool rewarded) {
    Log::Info("AdSkip: {}", BoolText(rewarded));
    Standard("ad_skip", {{"rewarded", rewarded}});
}

void Analytics::OfferAd() {
    Log::Info("AdOffer");
    // An offer is reported with rewarded fixed to true, so the method needs no argument.
    Standard("ad_offer", {{"rewarded", true}});
}

void Analytics::OfferRate() {
    Log::Info("RateOffer");
    Custom("rate_offer");
}

void Analytics::ClickRate() {
    Log::Info("RateClick");
    Custom("rate_click");
}

void Analytics::CancelRate() {
    Log::Info("RateCancel");
    Custom("rate_cancel");
}

void Analytics::LinkVk() {
    Log::Info("VKClick");
    Custom("link_vk");
}

void Analytics::LinkMulti() {
    Log::Info("MPClick");
    Custom("link_multi");
}
