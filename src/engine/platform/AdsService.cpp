/*
 * Each static call looks up the current engine's ads service afresh and forwards to it, so no
 * pointer is cached and a missing engine is handled like a missing service.
 */
#include "engine/platform/AdsService.h"

#include "engine/core/Engine.h"

namespace engine {

IAdsService* Advertisement::Service() {
    Engine* engine = Engine::Current();
    return engine ? engine->GetService<IAdsService>() : nullptr;
}

void Advertisement::Initialize(const std::string& gameId, bool testMode) {
    if (IAdsService* service = Service()) {
        service->Initialize(gameId, testMode);
    }
}

bool Advertisement::IsReady(const std::string& placement) {
    IAdsService* service = Service();
    return service && service->IsReady(placement);
}

std::shared_ptr<const AdContent> Advertisement::GetPlacementContent(const std::string& placement) {
    IAdsService* service = Service();
    return service ? service->GetPlacementContent(placement) : nullptr;
}

void Advertisement::Show(std::shared_ptr<const AdContent> content,
                         std::function<void(ShowResult)> onFinish) {
    if (IAdsService* service = Service()) {
        service->Show(std::move(content), std::move(onFinish));
    } else if (onFinish) {
        // The callback runs inside this call, before Show returns. It is still intact here because
        // it is moved only in the branch that has a service.
        onFinish(ShowResult::Failed);
    }
}

bool Advertisement::HoldsBackKey() {
    IAdsService* service = Service();
    return service && service->HoldsBackKey();
}

}  // namespace engine
