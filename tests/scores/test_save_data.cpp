/*
 * Checks the saved settings against an in-memory store that counts writes and can fail its
 * flushes. A value passes from a setter through a static cache into the store at once, while Save
 * flushes only if changes are pending. Because the cache is static, every swap of the store is
 * paired with a cache reset. Resetting the cache over the same store stands for a later run of the
 * program.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "engine/core/Preferences.h"
#include "scores/SaveData.h"

namespace {

// The memory store, counting writes, with a flush that can be made to fail.
class CountingStore : public engine::MemoryPreferenceStore {
public:
    // Counts calls to the overridden setters. Tests that prepare stored values call the base class
    // setter by its qualified name, which skips the override and leaves this count alone.
    int Writes = 0;
    // The number of coming flushes that return false; each such flush uses one up.
    int FailFlushes = 0;
    // The number of coming flushes that throw. While it is above zero it takes precedence over
    // FailFlushes, which is then left untouched.
    int ThrowFlushes = 0;

    void SetInt(const std::string& key, int value) override {
        ++Writes;
        MemoryPreferenceStore::SetInt(key, value);
    }
    void SetFloat(const std::string& key, float value) override {
        ++Writes;
        MemoryPreferenceStore::SetFloat(key, value);
    }
    void SetString(const std::string& key, const std::string& value) override {
        ++Writes;
        MemoryPreferenceStore::SetString(key, value);
    }
    bool Flush() override {
        // Runs before the failure checks, so FlushCount counts attempts, including those that go
        // on to fail or throw.
        MemoryPreferenceStore::Flush();
        if (ThrowFlushes > 0) {
            --ThrowFlushes;
            throw std::runtime_error("cannot write");
        }
        if (FailFlushes > 0) {
            --FailFlushes;
            return false;
        }
        return true;
    }
};

class SaveDataTest : public ::testing::Test {
protected:
    void SetUp() override { Use(std::make_shared<CountingStore>()); }
    void TearDown() override {
        // The store and the cache outlive a test, so both are cleared to keep one test's values
        // out of the next.
        engine::Preferences::SetStore(nullptr);
        SaveData::ResetCache();
    }
    void Use(std::shared_ptr<CountingStore> store) {
        _store = std::move(store);
        engine::Preferences::SetStore(_store);
        // Without the reset, getters would go on answering with values read from the previous
        // store.
        SaveData::ResetCache();
    }
    std::shared_ptr<CountingStore> _store;
};

TEST_F(SaveDataTest, FreshInstallDefaults) {
    EXPECT_EQ(SaveData::BestScore(), 0.0f);
    EXPECT_TRUE(SaveData::Sound());
    EXPECT_TRUE(SaveData::Music());
    EXPECT_TRUE(SaveData::EnableShadows());
    EXPECT_TRUE(SaveData::CameraShake());
    EXPECT_TRUE(SaveData::FirstRun());
    EXPECT_FALSE(SaveData::Review());
    EXPECT_EQ(SaveData::UserName(), "");
    EXPECT_EQ(_store->Writes, 0);  // reading writes nothing
    SaveData::Save();
    // With no change pending, Save does not reach the store at all.
    EXPECT_EQ(_store->FlushCount(), 0);
}

TEST_F(SaveDataTest, OnlyAStoredOneReadsAsTrue) {
    struct Case {
        const char* Key;
        bool (*Get)();
    };
    const Case cases[] = {
        {"_sound", &SaveData::Sound},           {"_music", &SaveData::Music},
        {"_shadows", &SaveData::EnableShadows}, {"_cameraShake", &SaveData::CameraShake},
        {"_firstRun", &SaveData::FirstRun},     {"_review", &SaveData::Review}};
    for (const auto& c : cases) {
        // Some of these settings default to true and others to false, but the defaults apply only
        // to a missing key. A stored 0, 2, -1 or 100 must read as false for all six.
        for (int stored : {1, 0, 2, -1, 100}) {
            SCOPED_TRACE(std::string(c.Key) + " = " + std::to_string(stored));
            auto store = std::make_shared<CountingStore>();
            store->MemoryPreferenceStore::SetInt(c.Key, stored);
            Use(store);
            EXPECT_EQ(c.Get(), stored == 1);
        }
    }
}

TEST_F(SaveDataTest, AStoredTwoReadsOffAndTrueThenStoresOne) {
    _store->MemoryPreferenceStore::SetInt("_sound", 2);
    EXPECT_FALSE(SaveData::Sound());
    SaveData::SetSound(true);
    EXPECT_TRUE(SaveData::Sound());
    // The fallback of -7 can be neither the old 2 nor the expected 1, so a missing key would show
    // up as a failure.
    EXPECT_EQ(_store->GetInt("_sound", -7), 1);
}

// Each getter is called first to fill the cache; a setter given the cached value then has nothing
// to change. The next test covers a setter called without that read.
TEST_F(SaveDataTest, SettingTheValueJustReadWritesNothing) {
    EXPECT_TRUE(SaveData::Sound());
    SaveData::SetSound(true);
    EXPECT_EQ(SaveData::BestScore(), 0.0f);
    SaveData::SetBestScore(0.0f);
    EXPECT_EQ(SaveData::UserName(), "");
    SaveData::SetUserName("");
    EXPECT_EQ(_store->Writes, 0);
    SaveData::Save();
    EXPECT_EQ(_store->FlushCount(), 0);
}

TEST_F(SaveDataTest, SettingABooleanNeverReadWritesEvenTheSameValue) {
    _store->MemoryPreferenceStore::SetInt("_music", 1);
    // Nothing has been cached yet, so the setter cannot know that the store already holds 1, and
    // it writes and marks a change.
    SaveData::SetMusic(true);
    EXPECT_EQ(_store->Writes, 1);
    SaveData::Save();
    EXPECT_EQ(_store->FlushCount(), 1);
}

TEST_F(SaveDataTest, ChangesAreInTheStoreAtOnceAndFlushedOnceBySave) {
    SaveData::SetBestScore(12.5f);
    SaveData::SetUserName("Zoë");
    SaveData::SetEnableShadows(false);
    SaveData::SetReview(true);
    SaveData::SetFirstRun(false);
    // The fallbacks differ from the values just set, so these reads prove that the setters reached
    // the store before any Save.
    EXPECT_EQ(_store->GetFloat("_bestScore", -1.0f), 12.5f);
    EXPECT_EQ(_store->GetString("_userName", "?"), "Zoë");
    EXPECT_EQ(_store->GetInt("_shadows", -1), 0);
    EXPECT_EQ(_store->GetInt("_review", -1), 1);
    EXPECT_EQ(_store->GetInt("_firstRun", -1), 0);
    EXPECT_EQ(_store->FlushCount(), 0);
    SaveData::Save();
    SaveData::Save();
    // The second Save finds nothing pending, hence one flush for five changes.
    EXPECT_EQ(_store->FlushCount(), 1);

    // A later run reads them back.
    auto same = _store;
    Use(same);
    EXPECT_EQ(SaveData::BestScore(), 12.5f);
    EXPECT_EQ(SaveData::UserName(), "Zoë");
    EXPECT_FALSE(SaveData::EnableShadows());
    EXPECT_TRUE(SaveData::Review());
    EXPECT_FALSE(SaveData::FirstRun());
}

TEST_F(SaveDataTest, GettersAnswerFromTheCacheAfterTheFirstRead) {
    EXPECT_TRUE(SaveData::Sound());
    EXPECT_EQ(SaveData::BestScore(), 0.0f);
    // Values changed behind SaveData's back are not seen again in this run.
    _store->MemoryPreferenceStore::SetInt("_sound", 0);
    _store->MemoryPreferenceStore::SetFloat("_bestScore", 99.0f);
    EXPECT_TRUE(SaveData::Sound());
    EXPECT_EQ(SaveData::BestScore(), 0.0f);
}

TEST_F(SaveDataTest, TheUserKeyIsMadeOnceAndKept) {
    EXPECT_FALSE(_store->HasKey("_userKey"));
    const std::string key = SaveData::UserKey();
    ASSERT_EQ(key.size(), 36u);
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12 lower-case hex
        // digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(key[i], '-');
        } else {
            // The character functions are undefined for negative values, which a plain char can
            // hold, hence the casts.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(key[i])) &&
                        !std::isupper(static_cast<unsigned char>(key[i])))
                << key;
        }
    }
    EXPECT_EQ(SaveData::UserKey(), key);
    EXPECT_EQ(_store->GetString("_userKey", ""), key);
    EXPECT_EQ(_store->Writes, 1);
    SaveData::Save();
    EXPECT_EQ(_store->FlushCount(), 1);

    // The next run reads the same identity and writes nothing.
    auto same = _store;
    Use(same);
    EXPECT_EQ(SaveData::UserKey(), key);
    // Still the one write from the first run, as the store and its count were carried over.
    EXPECT_EQ(same->Writes, 1);

    // An empty stored identity is replaced.
    auto empty = std::make_shared<CountingStore>();
    empty->MemoryPreferenceStore::SetString("_userKey", "");
    Use(empty);
    const std::string fresh = SaveData::UserKey();
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_NE(fresh, key);
    EXPECT_EQ(empty->GetString("_userKey", ""), fresh);
}

TEST_F(SaveDataTest, AFailedFlushIsTriedAgainByTheNextSave) {
    // One failure gives two attempts: the first Save fails and keeps the change pending, the
    // second succeeds, and the third has nothing to do.
    _store->FailFlushes = 1;
    SaveData::SetBestScore(7.0f);
    SaveData::Save();  // fails
    SaveData::Save();  // tries again, succeeds
    SaveData::Save();  // nothing left
    EXPECT_EQ(_store->FlushCount(), 2);
}

// A store that throws from its flush is a failed flush: Save neither throws (it runs
// from the quit handler) nor forgets the changes.
TEST_F(SaveDataTest, AFlushThatThrowsKeepsTheChangesAndEndsNothing) {
    _store->ThrowFlushes = 2;
    SaveData::SetBestScore(7.0f);
    EXPECT_NO_THROW(SaveData::Save());
    // A further change between two failing saves must join the pending one, not replace or clear
    // it.
    SaveData::SetSound(false);
    EXPECT_NO_THROW(SaveData::Save());
    EXPECT_EQ(_store->FlushCount(), 2);
    SaveData::Save();  // the changes are still pending: this one succeeds
    SaveData::Save();
    EXPECT_EQ(_store->FlushCount(), 3);
}

TEST_F(SaveDataTest, ANameIsKeptAsValidUtf8InTheCacheAndTheStore) {
    SaveData::SetUserName("Bob\xff\xfe");
    // Each of the two invalid bytes becomes U+FFFD, three bytes in UTF-8, so the kept name is 3 +
    // 2 * 3 = 9 bytes long.
    const std::string kept = "Bob\xEF\xBF\xBD\xEF\xBF\xBD";
    EXPECT_EQ(SaveData::UserName(), kept);
    EXPECT_EQ(_store->GetString("_userName", ""), kept);
    const int writes = _store->Writes;
    // The comparison has to use the repaired name. Comparing the raw bytes with the cached name
    // would find a difference and write on every call.
    SaveData::SetUserName("Bob\xff\xfe");  // the same name once kept: nothing to write
    EXPECT_EQ(_store->Writes, writes);
}

}  // namespace
