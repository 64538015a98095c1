#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"

namespace engine {

// Platform services for tests: the language is whatever the test sets, and addresses
// are recorded instead of opened (refused ones are not recorded).
class HeadlessPlatformServices : public IPlatformServices {
public:
    // Registers a new recorder as the engine's platform services.
    static std::shared_ptr<HeadlessPlatformServices> Install(Engine& engine) {
        auto services = std::make_shared<HeadlessPlatformServices>();
        engine.SetService<IPlatformServices>(services);
        return services;
    }

    SystemLanguage Language = SystemLanguage::English;
    std::vector<std::string> OpenedUrls;
    bool Quittable = true;  // false: behaves like a browser page

    SystemLanguage GetSystemLanguage() override { return Language; }
    bool OpenURL(const std::string& url) override;
    bool CanQuit() const override { return Quittable; }
};

}  // namespace engine
