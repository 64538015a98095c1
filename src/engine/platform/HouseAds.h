#pragma once

// Ads of our own for builds without an ad network: every placement shows a
// full-screen card inviting the player to co-op, drawn with the UI toolkit. The card
// runs Duration seconds with a visible countdown and a skip button (object
// "SkipBtn"): watched to the end it is Finished, skipped (button or back key) it is
// Skipped. Placements are ready ReadyDelay seconds of game clock after Initialize.
//
//   auto ads = std::make_shared<engine::HouseAdService>();
//   ads->Texts = [](const std::string& name) { return Localize(name); };
//   engine.SetService<engine::IAdsService>(ads);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/platform/AdsService.h"

namespace engine {

namespace ui {
class Label;
class RectTransform;
}  // namespace ui

// The card's driver, on the card's canvas object.
class HouseAdCard : public Component {
public:
    float Remaining = 5.0f;
    float Duration = 5.0f;
    std::function<std::string(int)> CountdownText;  // seconds left → label text
    Ref<ui::Label> Countdown;
    Ref<ui::RectTransform> Progress;  // shrinks from full width to nothing
    // Labels whose font shrinks until their text fits their rectangle (texts differ in
    // length from language to language, screens in width).
    std::vector<Ref<ui::Label>> FitLabels;
    float ProgressWidth = 0.0f;
    // Called once with the result; the card is already destroyed then. `byBack`: the
    // back key closed it.
    std::function<void(ShowResult, bool byBack)> OnDone;

    void Start() override;
    void Update() override;
    void Skip() { Finish(ShowResult::Skipped, false); }

private:
    void Finish(ShowResult result, bool byBack);
    void Refresh();
    void FitTexts();

    bool _done = false;
    std::uint64_t _firstFrame = 0;
};

class HouseAdService : public IAdsService {
public:
    float ReadyDelay = 1.0f;
    float Duration = 5.0f;
    // Texts of the card by name: "ad_title", "ad_text", "ad_skip" and "ad_countdown"
    // (with "{0}" for the seconds left). Unset: English.
    std::function<std::string(const std::string&)> Texts;

    void Initialize(const std::string& gameId, bool testMode) override;
    // Every placement: initialized, ReadyDelay passed, and no card up.
    bool IsReady(const std::string& placement) override;
    std::shared_ptr<const AdContent> GetPlacementContent(const std::string& placement) override;
    // Fails at once for missing or non-video content, while another card is up, or
    // without an engine to draw in.
    void Show(std::shared_ptr<const AdContent> content,
              std::function<void(ShowResult)> onFinish) override;
    bool HoldsBackKey() const override;

    bool IsInitialized() const { return _initialized; }
    bool IsShowing() const { return _card.Get() != nullptr; }
    const std::string& GameId() const { return _gameId; }

private:
    struct Shared {
        std::uint64_t BackFrame = ~0ull;  // frame in which the back key closed a card
    };
    std::string Text(const std::string& name) const;
    static double Now();

    bool _initialized = false;
    double _initTime = 0.0;
    std::string _gameId;
    Ref<HouseAdCard> _card;
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
};

}  // namespace engine
