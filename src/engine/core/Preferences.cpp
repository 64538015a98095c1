#include "engine/core/Preferences.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "engine/core/Utf8.h"

namespace engine {

std::string StorableString(std::string_view text) {
    static constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(std::min(text.size(), MaxPreferenceStringBytes));
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = Utf8SequenceLength(text.substr(i));
        const std::string_view piece = n > 0 ? text.substr(i, n) : Replacement;
        // Pieces go in whole or not at all: with 4094 bytes kept, a three-byte character ends the
        // copy at 4094.
        if (out.size() + piece.size() > MaxPreferenceStringBytes) {
            break;
        }
        out.append(piece);
        // A bad sequence advances by one byte only, so a valid character right after it survives.
        // The cut-off pair E2 82 becomes two replacement characters.
        i += n > 0 ? n : 1;
    }
    return out;
}

std::string IPreferenceStore::GetOrCreateString(const std::string& key,
                                                const std::function<std::string()>& make) {
    std::string value = HasKey(key) ? GetString(key, "") : std::string();
    if (value.empty()) {
        SetString(key, make());
        value = GetString(key, "");
    }
    return value;
}

bool MemoryPreferenceStore::HasKey(const std::string& key) const {
    std::lock_guard lock(_mutex);
    return _values.count(key) > 0;
}

int MemoryPreferenceStore::GetInt(const std::string& key, int defaultValue) const {
    std::lock_guard lock(_mutex);
    auto it = _values.find(key);
    // A key last written by SetFloat or SetString counts as absent here; nothing is converted.
    if (it != _values.end() && std::holds_alternative<int>(it->second)) {
        return std::get<int>(it->second);
    }
    return defaultValue;
}

float MemoryPreferenceStore::GetFloat(const std::string& key, float defaultValue) const {
    std::lock_guard lock(_mutex);
    auto it = _values.find(key);
    if (it != _values.end() && std::holds_alternative<float>(it->second)) {
        return std::get<float>(it->second);
    }
    return defaultValue;
}

std::string MemoryPreferenceStore::GetString(const std::string& key,
                                             const std::string& defaultValue) const {
    std::lock_guard lock(_mutex);
    auto it = _values.find(key);
    if (it != _values.end() && std::holds_alternative<std::string>(it->second)) {
        return std::get<std::string>(it->second);
    }
    return defaultValue;
}

void MemoryPreferenceStore::SetInt(const std::string& key, int value) {
    std::lock_guard lock(_mutex);
    _values[key] = value;
}

void MemoryPreferenceStore::SetFloat(const std::string& key, float value) {
    std::lock_guard lock(_mutex);
    _values[key] = value;
}

void MemoryPreferenceStore::SetString(const std::string& key, const std::string& value) {
    // The cleaning needs no shared state, so it runs before the lock is taken.
    std::string kept = StorableString(value);
    std::lock_guard lock(_mutex);
    _values[key] = std::move(kept);
}

void MemoryPreferenceStore::DeleteKey(const std::string& key) {
    std::lock_guard lock(_mutex);
    _values.erase(key);
}

bool MemoryPreferenceStore::Flush() {
    std::lock_guard lock(_mutex);
    ++_flushes;
    return true;
}

namespace {
std::shared_ptr<IPreferenceStore>& CurrentStore() {
    // Created on first use, so code running during static initialization can already reach a
    // store.
    static std::shared_ptr<IPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    return store;
}
}  // namespace

IPreferenceStore& Preferences::Store() {
    // The reference holds no ownership. SetStore may release the store behind it, so fetch it
    // again instead of keeping it.
    return *CurrentStore();
}

void Preferences::SetStore(std::shared_ptr<IPreferenceStore> store) {
    // Null installs a fresh, empty memory store, so Store always has something to dereference.
    CurrentStore() = store ? std::move(store) : std::make_shared<MemoryPreferenceStore>();
}

std::string NewGuid() {
    unsigned char b[16];
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    // A failed open and a short read both land here, and all 16 bytes are then drawn again.
    if (!urandom.read(reinterpret_cast<char*>(b), sizeof b)) {
        std::random_device rd;  // the system's source as well, through the library
        for (auto& byte : b) {
            byte = static_cast<unsigned char>(rd());
        }
    }
    // The mask keeps the low four bits: FF becomes 4F here, and BF in the variant byte below.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 dashes and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

}  // namespace engine
