#pragma once

// The ads service under the game's AdShower: placements that may be ready, content
// of a placement, and showing that content with a result. Desktop builds register
// the house-ad provider (HouseAds.h); with no service every placement reads as not
// ready and a show fails at once.
//
//   engine::Advertisement::Initialize("1234567", false);
//   if (auto content = engine::Advertisement::GetPlacementContent("video");
//       content && content->IsVideo) {
//       engine::Advertisement::Show(content, [](engine::ShowResult r) { ... });
//   }

#include <functional>
#include <memory>
#include <string>

namespace engine {

enum class ShowResult { Finished, Skipped, Failed };

// What a placement has to show.
struct AdContent {
    std::string Placement;
    // Only video content can be shown full screen with a result.
    bool IsVideo = true;
};

// Registered with Engine::SetService<IAdsService>.
class IAdsService {
public:
    virtual ~IAdsService() = default;
    virtual void Initialize(const std::string& gameId, bool testMode) = 0;
    virtual bool IsReady(const std::string& placement) = 0;
    // Null when the placement has nothing to show.
    virtual std::shared_ptr<const AdContent> GetPlacementContent(const std::string& placement) = 0;
    // Shows the content and reports how it ended. The result arrives later, on the
    // main thread, exactly once.
    virtual void Show(std::shared_ptr<const AdContent> content,
                      std::function<void(ShowResult)> onFinish) = 0;
    // True while an ad covers the screen, and during the frame in which the back key
    // closed one: the back key of that frame belongs to the ad.
    virtual bool HoldsBackKey() const { return false; }
};

// Front end for game code, over the current engine's service.
class Advertisement {
public:
    static IAdsService* Service();
    static void Initialize(const std::string& gameId, bool testMode);
    static bool IsReady(const std::string& placement);
    static std::shared_ptr<const AdContent> GetPlacementContent(const std::string& placement);
    // Without a service the result is Failed, at once.
    static void Show(std::shared_ptr<const AdContent> content,
                     std::function<void(ShowResult)> onFinish);
    static bool HoldsBackKey();
};

}  // namespace engine
