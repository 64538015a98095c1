#pragma once

#include <string>
#include <vector>

#include "engine/platform/Application.h"

namespace engine {

// Platform services for tests: the language is whatever the test sets, and addresses
// are recorded instead of opened (refused ones are not recorded).
class HeadlessPlatformServices : public IPlatformServices {
public:
    SystemLanguage Language = SystemLanguage::English;
    std::vector<std::string> OpenedUrls;

    SystemLanguage GetSystemLanguage() override { return Language; }
    bool OpenURL(const std::string& url) override;
};

}  // namespace engine
