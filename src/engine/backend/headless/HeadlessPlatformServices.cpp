/*
 * Records the addresses that IsOpenableUrl accepts and reports refusal of the others with false.
 */
#include "engine/backend/headless/HeadlessPlatformServices.h"

namespace engine {

bool HeadlessPlatformServices::OpenURL(const std::string& url) {
    if (!IsOpenableUrl(url)) {
        return false;
    }
    OpenedUrls.push_back(url);
    return true;
}

}  // namespace engine
