#pragma once

// The game's analytics events. Each operation writes its line to the log, then sends
// one event through the platform's analytics service; what the service does with it
// (or whether there is one) changes nothing here.
//
//   Analytics::OpenScreen(ScreenName::MainMenu);  // "ScreenVisit: MainMenu"
//   Analytics::Lose(151.0f);                      // "GameOver: 151"

#include "engine/platform/AnalyticsService.h"

using ScreenName = engine::ScreenName;

class Analytics {
public:
    Analytics() = delete;

    static void Start();
    static void Lose(float score);
    static void OpenScreen(ScreenName screen);
    static void ShowAd(bool rewarded);
    static void CompleteAd(bool rewarded);
    static void SkipAd(bool rewarded);
    static void OfferAd();
    static void OfferRate();
    static void ClickRate();
    static void CancelRate();
    static void LinkVk();
    static void LinkMulti();
};
