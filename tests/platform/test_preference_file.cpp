#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "engine/core/Log.h"
#include "engine/platform/FilePreferenceStore.h"

using namespace engine;

namespace {

// Reads in binary so that contents can be compared byte for byte. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier contents. The text goes out by its length, so zero bytes inside it are
// written too, and the stream is closed before the function returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(FilePreferenceStore, ValuesSurviveAReloadWithTheirTypes) {
    TempDir dir;
    const std::string path = dir.File("nested/throng/preferences.json");
    {
        // This store is gone before the next one opens, so the values read below can only come
        // from the file.
        FilePreferenceStore store(path);
        store.SetFloat("_bestScore", 150.0f);
        // 0.1 has no exact binary form, so this value shows whether the file holds enough digits
        // to restore the same float.
        store.SetFloat("_fraction", 0.1f);
        store.SetInt("_sound", 0);
        store.SetString("_userName", "Имя \"quoted\" <color=#FF0000>");
        store.SetString("_userKey", NewGuid());
        ASSERT_TRUE(store.Flush());
    }
    FilePreferenceStore again(path);
    EXPECT_EQ(again.GetFloat("_bestScore", -1.0f), 150.0f);
    EXPECT_EQ(again.GetFloat("_fraction", -1.0f), 0.1f);  // exactly the same float
    EXPECT_EQ(again.GetInt("_sound", 7), 0);
    EXPECT_EQ(again.GetInt("_bestScore", 7), 7);  // a float is not read as an integer
    EXPECT_EQ(again.GetString("_userName", ""), "Имя \"quoted\" <color=#FF0000>");
    // A GUID with hyphens has 32 hex digits and 4 hyphens.
    EXPECT_EQ(again.GetString("_userKey", "").size(), 36u);
    EXPECT_FALSE(again.HasKey("_music"));
}

TEST(FilePreferenceStore, FileAndNewFoldersAreForTheOwnerOnly) {
    TempDir dir;
    const std::string path = dir.File("data/throng/preferences.json");
    const mode_t old = ::umask(0);  // even a permissive umask must not widen the file
    FilePreferenceStore store(path);
    store.SetString("_userKey", "secret");
    // The result is kept and asserted after the umask is restored. A failing ASSERT returns at
    // once and would leave the whole process with a umask of 0.
    const bool flushed = store.Flush();
    ::umask(old);
    ASSERT_TRUE(flushed);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. The folder below needs 0700
    // rather than 0600 because entering a folder takes the execute bit.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.File("data/throng").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FilePreferenceStore, ReplacingAWiderFileLeavesItOwnerOnly) {
    TempDir dir;
    const std::string path = dir.File("preferences.json");
    WriteFile(path, R"({"_sound": 1})");
    ::chmod(path.c_str(), 0644);
    FilePreferenceStore store(path);
    // No value was set, so the mode has to be tightened even when there is nothing new to save.
    ASSERT_TRUE(store.Flush());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The new contents are larger than the file-size limit, so the write fails halfway
// through (EFBIG). The old file must come through untouched.
TEST(FilePreferenceStore, AWriteThatFailsHalfwayKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("preferences.json");
    {
        FilePreferenceStore store(path);
        store.SetFloat("_bestScore", 42.0f);
        ASSERT_TRUE(store.Flush());
    }
    const std::string before = ReadFile(path);

    // This store loads the 42 and then changes it only in memory, so the file and the store differ
    // when the write fails.
    FilePreferenceStore store(path);
    store.SetFloat("_bestScore", 99.0f);
    // At 8192 bytes this string alone is twice the 4096-byte limit set below, whatever else the
    // file holds.
    store.SetString("_userName", std::string(8192, 'x'));

    LogCapture log;
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // EFBIG and the store can handle it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit covers the whole process, so it is lifted before any check runs and could need to
    // write.
    const bool flushed = store.Flush();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(flushed);
    EXPECT_TRUE(log.ContainsSubstring("Could not save preferences"));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", -1.0f), 42.0f);

    // The values stay in memory, and the next flush that can write them does.
    EXPECT_EQ(store.GetFloat("_bestScore", -1.0f), 99.0f);
    // No value is set again after the failure, so the store must still remember that these changes
    // are unsaved.
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", -1.0f), 99.0f);
}

TEST(FilePreferenceStore, AFolderThatCannotBeWrittenFailsTheFlush) {
    TempDir dir;
    // A regular file in the middle of the path stops the folder from being created even for root,
    // whom permission bits would not stop.
    const std::string blocker = dir.File("not-a-folder");
    WriteFile(blocker, "file");
    FilePreferenceStore store(blocker + "/throng/preferences.json");
    store.SetInt("_sound", 1);
    LogCapture log;
    EXPECT_FALSE(store.Flush());
    EXPECT_TRUE(log.ContainsSubstring("Could not save preferences"));
}

TEST(FilePreferenceStore, ABrokenFileIsKeptAsBadAndTheStoreStartsWithWhatItStillShows) {
    struct Case {
        const char* Name;
        std::string Contents;
        float RecoveredBest;  // 0: nothing to recover
    };
    const Case cases[] = {
        {"truncated", R"({"_bestScore": 12.5, "_userKey": "ab)", 12.5f},
        {"not an object", R"([1, 2, 3])", 0.0f},
        {"binary garbage", std::string("\x00\xff\x13{", 4), 0.0f},
        {"nested value", R"({"_sound": {"x": 1}})", 0.0f},
        {"empty", "", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("preferences.json");
        WriteFile(path, c.Contents);

        LogCapture log;
        FilePreferenceStore store(path);
        EXPECT_EQ(store.HasKey("_bestScore"), c.RecoveredBest != 0.0f);
        EXPECT_EQ(store.GetFloat("_bestScore", 0.0f), c.RecoveredBest);
        EXPECT_FALSE(store.HasKey("_userKey"));  // "ab... is no identity
        EXPECT_FALSE(store.HasKey("_sound"));
        EXPECT_TRUE(log.ContainsSubstring("unreadable"));
        EXPECT_EQ(ReadFile(path + ".bad"), c.Contents);
        // What was recovered is on disk at once; with nothing recovered there is no file.
        EXPECT_EQ(std::filesystem::exists(path), c.RecoveredBest != 0.0f);

        // The next flush writes a fresh file and leaves the bad one alone.
        store.SetInt("_sound", 0);
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ(FilePreferenceStore(path).GetInt("_sound", 1), 0);
        EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", 0.0f), c.RecoveredBest);
        EXPECT_EQ(ReadFile(path + ".bad"), c.Contents);
    }
}

// A damaged file loses the player neither his leaderboard identity nor his best score:
// they are read from what is left of it, or else from the last good copy.
TEST(FilePreferenceStore, TheIdentityAndTheBestComeBackFromTheDamagedFileOrTheLastGoodCopy) {
    const std::string key = NewGuid();
    struct Case {
        const char* Name;
        std::string Damaged;
        bool GoodCopy;
        float Best;
    };
    const Case cases[] = {
        {"both readable in the damaged file",
         "{\n  \"_bestScore\": 321.5,\n  \"_userKey\": \"" + key + "\",\n  \"_userName\": \"Al",
         false, 321.5f},
        {"damaged beyond them: the last good copy", "{\n  \"_bes\x00\x00\x00", true, 77.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("preferences.json");
        if (c.GoodCopy) {
            FilePreferenceStore first(path);
            first.SetString("_userKey", key);
            first.SetFloat("_bestScore", 77.0f);
            first.SetInt("_music", 0);
            ASSERT_TRUE(first.Flush());
            first.SetInt("_sound", 0);
            ASSERT_TRUE(first.Flush());  // the first file stays beside as the good copy
        }
        WriteFile(path, c.Damaged);
        LogCapture log;
        {
            FilePreferenceStore store(path);
            EXPECT_EQ(store.GetString("_userKey", ""), key);
            EXPECT_EQ(store.GetFloat("_bestScore", 0.0f), c.Best);
            EXPECT_TRUE(log.ContainsSubstring("Preferences recovered"));
            EXPECT_FALSE(log.ContainsSubstring(key));  // the identity is never logged
            // The game ends (or dies) before its first flush.
        }
        FilePreferenceStore again(path);
        EXPECT_EQ(again.GetString("_userKey", ""), key);
        EXPECT_EQ(again.GetFloat("_bestScore", 0.0f), c.Best);
    }
}

// A file over the size cap still gives back the identity and the best from its start.
TEST(FilePreferenceStore, AnOversizedFileGivesBackTheIdentityAndTheBestFromItsStart) {
    TempDir dir;
    const std::string path = dir.File("preferences.json");
    const std::string key = NewGuid();
    WriteFile(path, "{\"_userKey\": \"" + key + "\", \"_bestScore\": 250.5, \"_userName\": \"" +
                        std::string(FilePreferenceStore::MaxFileBytes, 'n') + "\"}");
    LogCapture log;
    { FilePreferenceStore store(path); }
    EXPECT_TRUE(log.ContainsSubstring("unreadable"));
    FilePreferenceStore again(path);
    EXPECT_EQ(again.GetString("_userKey", ""), key);
    EXPECT_EQ(again.GetFloat("_bestScore", 0.0f), 250.5f);
    EXPECT_FALSE(again.HasKey("_userName"));
}

// Two processes on one file: a stale lower best never replaces a higher one, and two
// games started together on a fresh install share one identity.
TEST(FilePreferenceStore, TheBestOnlyRisesAndTheIdentityIsMadeOnceAcrossProcesses) {
    TempDir dir;
    const std::string path = dir.File("throng/preferences.json");
    FilePreferenceStore stale(path);
    FilePreferenceStore fresh(path);
    stale.KeepHighest("_bestScore");
    fresh.KeepHighest("_bestScore");
    stale.SetFloat("_bestScore", 10.0f);
    ASSERT_TRUE(stale.Flush());
    fresh.SetFloat("_bestScore", 100.0f);
    ASSERT_TRUE(fresh.Flush());
    stale.SetFloat("_bestScore", 60.0f);
    ASSERT_TRUE(stale.Flush());
    EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", 0.0f), 100.0f);
    fresh.SetFloat("_bestScore", 120.0f);  // a real new best still goes in
    ASSERT_TRUE(fresh.Flush());
    EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", 0.0f), 120.0f);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDir fresh_install;
        const std::string file = fresh_install.File("throng/preferences.json");
        FilePreferenceStore a(file);
        FilePreferenceStore b(file);
        int made = 0;
        std::mutex madeMutex;
        const auto make = [&] {
            std::lock_guard lock(madeMutex);
            ++made;
            return NewGuid();
        };
        auto first =
            std::async(std::launch::async, [&] { return a.GetOrCreateString("_userKey", make); });
        const std::string second = b.GetOrCreateString("_userKey", make);
        EXPECT_EQ(first.get(), second);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(FilePreferenceStore(file).GetString("_userKey", ""), second);  // on disk at once
    }
}

// Two game processes on one file: each flush keeps what the other wrote under the keys
// it did not change itself, and neither uses the other's temporary file.
TEST(FilePreferenceStore, TwoWritersKeepEachOthersValues) {
    TempDir dir;
    const std::string path = dir.File("preferences.json");
    const std::string key = NewGuid();
    FilePreferenceStore a(path);
    FilePreferenceStore b(path);  // both started before either wrote
    a.SetString("_userKey", key);
    a.SetFloat("_bestScore", 40.0f);
    // The file now holds the key and the score, which b has never seen. Its flush must merge its
    // _sound with them, and the second flush of a must in turn pick up _sound.
    ASSERT_TRUE(a.Flush());
    b.SetInt("_sound", 0);
    ASSERT_TRUE(b.Flush());
    a.SetInt("_music", 0);
    ASSERT_TRUE(a.Flush());

    // The three values below were in the file when b last flushed, so both stores must show them
    // in memory as well as on disk. _music came later, which is why it is checked only in a fresh
    // store.
    for (const FilePreferenceStore* s : {&a, &b}) {
        FilePreferenceStore reread(path);
        // The casts give both pointers one type, without which the list in the loop could not be
        // deduced.
        for (const IPreferenceStore* view : {static_cast<const IPreferenceStore*>(s),
                                             static_cast<const IPreferenceStore*>(&reread)}) {
            EXPECT_EQ(view->GetString("_userKey", ""), key);
            EXPECT_EQ(view->GetFloat("_bestScore", 0.0f), 40.0f);
            EXPECT_EQ(view->GetInt("_sound", 1), 0);
        }
    }
    EXPECT_EQ(FilePreferenceStore(path).GetInt("_music", 1), 0);

    // Another writer's temporary file under the old shared name is left alone.
    WriteFile(path + ".tmp", "another writer's half-written file");
    b.SetInt("_review", 1);
    ASSERT_TRUE(b.Flush());
    EXPECT_EQ(ReadFile(path + ".tmp"), "another writer's half-written file");
    EXPECT_NO_THROW(nlohmann::json::parse(ReadFile(path)));
    EXPECT_EQ(FilePreferenceStore(path).GetString("_userKey", ""), key);
}

// Strings are kept as valid UTF-8 (U+FFFD for every invalid sequence) and at most
// MaxPreferenceStringBytes long, so they can always be written.
TEST(FilePreferenceStore, InvalidUtf8AndLongStringsAreStoredSafely) {
    // The literals are split after an escape such as \x80 because a following b would be read as
    // another hex digit. Each bad byte gets its own replacement: two for the overlong slash, three
    // for the surrogate. In the last case the letter takes two bytes, so the text is one byte over
    // the cap. Cutting right at the cap would keep half a letter, so the whole letter goes.
    const struct {
        const char* Name;
        std::string Set;
        std::string Kept;
    } cases[] = {
        {"valid text stays", "Имя ok", "Имя ok"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"truncated sequence at the end", "ab\xD0", "ab\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"too long: cut at the cap", std::string(MaxPreferenceStringBytes + 10, 'x'),
         std::string(MaxPreferenceStringBytes, 'x')},
        {"too long: cut before a split character",
         std::string(MaxPreferenceStringBytes - 1, 'x') + "я",
         std::string(MaxPreferenceStringBytes - 1, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("preferences.json");
        FilePreferenceStore store(path);
        store.SetString("_userName", c.Set);
        // A plain value beside the string shows that a difficult text does not spoil the rest of
        // the file.
        store.SetFloat("_bestScore", 5.0f);
        // The cleaned form is visible before any flush, so memory and file agree.
        EXPECT_EQ(store.GetString("_userName", "?"), c.Kept);
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ(FilePreferenceStore(path).GetString("_userName", "?"), c.Kept);
        EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", 0.0f), 5.0f);
    }
}

// What is in the file's place is read only when it is a regular file of sane size: a
// FIFO does not hang the start, a device does not fill the memory.
TEST(FilePreferenceStore, OnlyARegularFileOfSaneSizeIsRead) {
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Make;
    } cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"larger than the cap",
         [](const std::string& p) {
             // The text is valid JSON, so its size is the only reason to refuse it. The name alone
             // fills the cap, and the characters around it go past it.
             WriteFile(p, "{\"_userName\": \"" +
                              std::string(FilePreferenceStore::MaxFileBytes, 'n') + "\"}");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("preferences.json");
        c.Make(path);
        LogCapture log;
        // Constructed on another thread so that a blocked open shows up as a timeout instead of
        // stopping the test run.
        auto opened = std::async(std::launch::async,
                                 [&] { return std::make_unique<FilePreferenceStore>(path); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the store hangs on it";
            // Opening a FIFO for reading waits for a writer. Opening and closing the write end
            // releases that reader with an end of file, so the get below can return. O_NONBLOCK
            // makes this open fail instead of waiting when no reader is there.
            const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a reader go
            if (w >= 0) {
                ::close(w);
            }
        }
        const std::unique_ptr<FilePreferenceStore> store = opened.get();
        EXPECT_TRUE(store->Values().empty());
        EXPECT_TRUE(log.ContainsSubstring("unreadable"));
        // symlink_status looks at the link itself. A plain exists would follow it to /dev/zero,
        // which is there in any case.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        store->SetInt("_sound", 0);
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(FilePreferenceStore(path).GetInt("_sound", 1), 0);
    }
}

TEST(FilePreferenceStore, AMissingFileIsAFirstRunWithoutErrors) {
    TempDir dir;
    LogCapture log;
    FilePreferenceStore store(dir.File("preferences.json"));
    EXPECT_TRUE(store.Values().empty());
    // No line at all may be logged, so a missing file must be told apart from an unreadable one.
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FilePreferenceStore, DefaultPathFollowsXdgDataHome) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // Copied before the first setenv, which may invalidate the pointer. The pointer itself is used
    // later only to tell whether the variable was set.
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(FilePreferenceStore::DefaultPath(), "/data/home/throng/preferences.json");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/player", 1);
    // A relative value is treated as if the variable were unset, and the path is built from HOME.
    EXPECT_EQ(FilePreferenceStore::DefaultPath(),
              "/home/player/.local/share/throng/preferences.json");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(FilePreferenceStore::DefaultPath(),
              "/home/player/.local/share/throng/preferences.json");
    if (oldXdg) {
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    }
}

TEST(FilePreferenceStore, ServesAsTheGamesStore) {
    TempDir dir;
    auto store = std::make_shared<FilePreferenceStore>(dir.File("preferences.json"));
    Preferences::SetStore(store);
    Preferences::Store().SetInt("_music", 0);
    EXPECT_TRUE(Preferences::Store().Flush());
    // The store is taken out again because its directory disappears with this test.
    Preferences::SetStore(nullptr);
    // Parsed directly instead of through a second store, to show that the key sits at the top
    // level as a plain number.
    auto doc = nlohmann::json::parse(ReadFile(dir.File("preferences.json")));
    EXPECT_EQ(doc["_music"], 0);
}
