#pragma once

// Loading the tuning asset (assets/game_data.json) into GameData, with validation:
// every problem is a GameDataError whose message names the file and the field.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "simulation/Records.h"

namespace sim {

class GameDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and validates the asset at `path`.
GameData LoadGameData(const std::filesystem::path& path);
// Parses and validates asset text; `source` names it in error messages.
GameData ParseGameData(const std::string& text, const std::string& source);

// The folder of the game's data files: $THRONG_ASSETS when set; otherwise, for an
// installed program, the data folder beside its binary folder (<prefix>/share/throng
// for <prefix>/bin), found from the running executable so that an unpacked or moved
// installation works too; otherwise the source tree's assets folder this build was
// configured with.
std::filesystem::path AssetsDir();
// The installed data folder of the running executable, or empty when there is none.
std::filesystem::path InstalledAssetsDir();
// AssetsDir() / "game_data.json".
std::filesystem::path GameDataPath();

}  // namespace sim
