#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "engine/core/Log.h"
#include "engine/platform/FilePreferenceStore.h"

using namespace engine;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(FilePreferenceStore, ValuesSurviveAReloadWithTheirTypes) {
    TempDir dir;
    const std::string path = dir.File("nested/throng/preferences.json");
    {
        FilePreferenceStore store(path);
        store.SetFloat("_bestScore", 150.0f);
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
    EXPECT_EQ(again.GetString("_userKey", "").size(), 36u);
    EXPECT_FALSE(again.HasKey("_music"));
}

TEST(FilePreferenceStore, FileAndNewFoldersAreForTheOwnerOnly) {
    TempDir dir;
    const std::string path = dir.File("data/throng/preferences.json");
    const mode_t old = ::umask(0);  // even a permissive umask must not widen the file
    FilePreferenceStore store(path);
    store.SetString("_userKey", "secret");
    const bool flushed = store.Flush();
    ::umask(old);
    ASSERT_TRUE(flushed);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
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

    FilePreferenceStore store(path);
    store.SetFloat("_bestScore", 99.0f);
    store.SetString("_userName", std::string(8192, 'x'));

    LogCapture log;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool flushed = store.Flush();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(flushed);
    EXPECT_TRUE(log.ContainsSubstring("Could not save preferences"));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", -1.0f), 42.0f);

    // The values stay in memory, and the next flush that can write them does.
    EXPECT_EQ(store.GetFloat("_bestScore", -1.0f), 99.0f);
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(FilePreferenceStore(path).GetFloat("_bestScore", -1.0f), 99.0f);
}

TEST(FilePreferenceStore, AFolderThatCannotBeWrittenFailsTheFlush) {
    TempDir dir;
    const std::string blocker = dir.File("not-a-folder");
    WriteFile(blocker, "file");
    FilePreferenceStore store(blocker + "/throng/preferences.json");
    store.SetInt("_sound", 1);
    LogCapture log;
    EXPECT_FALSE(store.Flush());
    EXPECT_TRUE(log.ContainsSubstring("Could not save preferences"));
}

TEST(FilePreferenceStore, ABrokenFileIsKeptAsBadAndTheStoreStartsEmpty) {
    struct Case {
        const char* Name;
        std::string Contents;
    };
    const Case cases[] = {
        {"truncated", R"({"_bestScore": 12.5, "_userKey": "ab)"},
        {"not an object", R"([1, 2, 3])"},
        {"binary garbage", std::string("\x00\xff\x13{", 4)},
        {"nested value", R"({"_sound": {"x": 1}})"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("preferences.json");
        WriteFile(path, c.Contents);

        LogCapture log;
        FilePreferenceStore store(path);
        EXPECT_FALSE(store.HasKey("_bestScore"));
        EXPECT_EQ(store.GetFloat("_bestScore", 0.0f), 0.0f);
        EXPECT_TRUE(log.ContainsSubstring("unreadable"));
        EXPECT_EQ(ReadFile(path + ".bad"), c.Contents);
        EXPECT_FALSE(std::filesystem::exists(path));

        // The next flush writes a fresh file and leaves the bad one alone.
        store.SetInt("_sound", 0);
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ(FilePreferenceStore(path).GetInt("_sound", 1), 0);
        EXPECT_EQ(ReadFile(path + ".bad"), c.Contents);
    }
}

TEST(FilePreferenceStore, AMissingFileIsAFirstRunWithoutErrors) {
    TempDir dir;
    LogCapture log;
    FilePreferenceStore store(dir.File("preferences.json"));
    EXPECT_TRUE(store.Values().empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FilePreferenceStore, DefaultPathFollowsXdgDataHome) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(FilePreferenceStore::DefaultPath(), "/data/home/throng/preferences.json");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/player", 1);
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
    Preferences::SetStore(nullptr);
    auto doc = nlohmann::json::parse(ReadFile(dir.File("preferences.json")));
    EXPECT_EQ(doc["_music"], 0);
}
