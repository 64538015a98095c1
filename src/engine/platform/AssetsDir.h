#pragma once

// Where the game's data files are: the engine knows where the program is installed.

#include <filesystem>

namespace engine {

// The folder of the game's data files: $THRONG_ASSETS when set; otherwise, for an
// installed program, the data folder beside its binary folder (<prefix>/share/throng
// for <prefix>/bin), found from the running executable so that an unpacked or moved
// installation works too; otherwise the source tree's assets folder this build was
// configured with.
std::filesystem::path AssetsDir();
// The installed data folder of the running executable, or empty when there is none.
std::filesystem::path InstalledAssetsDir();
// The tuning asset: AssetsDir() / "game_data.json".
std::filesystem::path GameDataPath();

}  // namespace engine
