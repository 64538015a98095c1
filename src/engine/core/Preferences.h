#pragma once

// The preference store: a persistent key-value store with typed get and set. A set
// is visible to every get at once; Flush writes the store to storage.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

class IPreferenceStore {
public:
    virtual ~IPreferenceStore() = default;
    virtual bool HasKey(const std::string& key) const = 0;
    virtual int GetInt(const std::string& key, int defaultValue) const = 0;
    virtual float GetFloat(const std::string& key, float defaultValue) const = 0;
    virtual std::string GetString(const std::string& key,
                                  const std::string& defaultValue) const = 0;
    virtual void SetInt(const std::string& key, int value) = 0;
    virtual void SetFloat(const std::string& key, float value) = 0;
    virtual void SetString(const std::string& key, const std::string& value) = 0;
    virtual void DeleteKey(const std::string& key) = 0;
    // Writes to storage; false (and an error line in the log) when that failed.
    virtual bool Flush() = 0;

    // The string stored under `key`, or, when none is stored (empty counts as none),
    // `make()`'s value, stored under it and answered. A store that several processes
    // share makes the value once between them: the second process gets the first's.
    virtual std::string GetOrCreateString(const std::string& key,
                                          const std::function<std::string()>& make);

    // Across processes, the float stored under `key` only rises: a store that shares
    // its storage with another process keeps the larger of the two when it writes.
    // Nothing to do for a store of one process.
    virtual void KeepHighest(const std::string& key) { (void)key; }
};

// What a store keeps of a string: `text` with every invalid UTF-8 sequence replaced by
// U+FFFD, cut (on a character boundary) to at most MaxPreferenceStringBytes bytes. A
// stored string can therefore always be written as JSON, and no stored text grows
// without bound.
constexpr std::size_t MaxPreferenceStringBytes = 4096;
std::string StorableString(std::string_view text);

// A store that lives in memory only (tests, tools; Flush only counts). Strings are
// kept as StorableString makes them.
class MemoryPreferenceStore : public IPreferenceStore {
public:
    using Value = std::variant<int, float, std::string>;

    bool HasKey(const std::string& key) const override;
    int GetInt(const std::string& key, int defaultValue) const override;
    float GetFloat(const std::string& key, float defaultValue) const override;
    std::string GetString(const std::string& key, const std::string& defaultValue) const override;
    void SetInt(const std::string& key, int value) override;
    void SetFloat(const std::string& key, float value) override;
    void SetString(const std::string& key, const std::string& value) override;
    void DeleteKey(const std::string& key) override;
    bool Flush() override;

    int FlushCount() const { return _flushes; }
    const std::map<std::string, Value>& Values() const { return _values; }

protected:
    mutable std::mutex _mutex;
    std::map<std::string, Value> _values;
    int _flushes = 0;
};

// Process-wide access to the store the game uses. Until one is set, a memory store
// serves.
class Preferences {
public:
    static IPreferenceStore& Store();
    static void SetStore(std::shared_ptr<IPreferenceStore> store);
};

// A new random (version 4) GUID as 36 lower-case characters, from the system's
// random source.
std::string NewGuid();

}  // namespace engine
