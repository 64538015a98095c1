#include "engine/platform/AssetsDir.h"

#include <cstdlib>

namespace engine {

std::filesystem::path InstalledAssetsDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return {};
    }
    const std::filesystem::path dir =
        (exe.parent_path() / THRONG_INSTALLED_ASSETS_RELATIVE).lexically_normal();
    if (!std::filesystem::is_regular_file(dir / "game_data.json", ec)) {
        return {};
    }
    return dir;
}

std::filesystem::path AssetsDir() {
    if (const char* dir = std::getenv("THRONG_ASSETS"); dir != nullptr && *dir != '\0') {
        return std::filesystem::path(dir);
    }
    if (std::filesystem::path installed = InstalledAssetsDir(); !installed.empty()) {
        return installed;
    }
    return std::filesystem::path(THRONG_ASSETS_DIR);
}

std::filesystem::path GameDataPath() {
    return AssetsDir() / "game_data.json";
}

}  // namespace engine
