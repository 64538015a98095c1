#pragma once

// The preference store on disk: one JSON object in one file, keys mapped to integers,
// floats or strings. Gets and sets work on memory; Flush replaces the file atomically
// (a temporary file of its own, fsync, rename, fsync of the folder), so a crash or a
// power loss during a flush leaves either the old or the new file. The file is
// readable by its owner only, since it holds the player's leaderboard identity.
//
// Several game processes may share the file. A flush holds an advisory lock (flock on
// `path` + ".lock") while it reads the file, lays this store's changes over what
// another process wrote since, and replaces it: the keys this store did not change
// keep the other's values. Every writer uses a temporary file of its own (O_EXCL).
//
// Only a regular file of at most MaxFileBytes is read; it is opened without blocking,
// so a FIFO or a device in its place neither hangs the game nor fills its memory. A
// file that cannot be used is moved aside as `path` + ".bad"; what can be recovered of
// it ("_userKey" and "_bestScore", read from the start of a file that is too large
// too), or else of the last good copy that every flush keeps as `path` + ".bak", is
// taken over and written back at once.

#include <set>
#include <string>

#include "engine/core/Preferences.h"

namespace engine {

// The game's data folder: $XDG_DATA_HOME/throng, or ~/.local/share/throng when
// XDG_DATA_HOME is unset or not absolute. The preferences and the local analytics
// file live here.
std::string DataFolder();

class FilePreferenceStore : public MemoryPreferenceStore {
public:
    // A larger file is corrupt.
    static constexpr std::size_t MaxFileBytes = 1024 * 1024;

    // Reads `path` if it exists. A file that cannot be read or parsed is renamed to
    // `path` + ".bad" (an error line says so) and the store starts with what could be
    // recovered.
    explicit FilePreferenceStore(std::string path);

    // DataFolder() / "preferences.json".
    static std::string DefaultPath();

    void SetInt(const std::string& key, int value) override;
    void SetFloat(const std::string& key, float value) override;
    void SetString(const std::string& key, const std::string& value) override;
    void DeleteKey(const std::string& key) override;

    // Writes every value to the file (merged as above). On failure the old file stays
    // as it was, the temporary file is removed, an error line is logged and false is
    // returned; the changes stay pending. Never throws.
    bool Flush() override;

    // Made once between every process that shares the file (under its lock) and written
    // at once.
    std::string GetOrCreateString(const std::string& key,
                                  const std::function<std::string()>& make) override;
    void KeepHighest(const std::string& key) override;

    const std::string& Path() const { return _path; }

private:
    void Load();
    bool FlushLocked(std::string& error);
    // The merge and the atomic replace of a flush; the caller holds the file's lock.
    bool WriteLocked(std::string& error);

    std::string _path;
    // Keys set or deleted since the last successful flush (or recovered at load).
    std::set<std::string> _changed;
    // Float keys whose stored value only rises (KeepHighest).
    std::set<std::string> _highest;
};

}  // namespace engine
