#pragma once

// The preference store on disk: one JSON object in one file, keys mapped to integers,
// floats or strings. Gets and sets work on memory; Flush replaces the file atomically
// (temporary file, fsync, rename, fsync of the folder), so a crash or a power loss
// during a flush leaves either the old or the new file. The file is readable by its
// owner only, since it holds the player's leaderboard identity.

#include <string>

#include "engine/core/Preferences.h"

namespace engine {

// The game's data folder: $XDG_DATA_HOME/throng, or ~/.local/share/throng when
// XDG_DATA_HOME is unset or not absolute. The preferences and the local analytics
// file live here.
std::string DataFolder();

class FilePreferenceStore : public MemoryPreferenceStore {
public:
    // Reads `path` if it exists. A file that cannot be read or parsed is renamed to
    // `path` + ".bad" (an error line says so) and the store starts empty.
    explicit FilePreferenceStore(std::string path);

    // DataFolder() / "preferences.json".
    static std::string DefaultPath();

    // Writes every value to the file. On failure the old file stays as it was, the
    // temporary file is removed, an error line is logged and false is returned.
    bool Flush() override;

    const std::string& Path() const { return _path; }

private:
    void Load();

    std::string _path;
};

}  // namespace engine
