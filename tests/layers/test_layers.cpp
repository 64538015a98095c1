// The layer rules, read from the sources' #include lines. Every library exports
// src/ as its include path, so the compiler lets any file include any header; these
// tests are what keeps the layers pointing one way:
//
//   - src/engine includes only engine headers, and its core and math only each other;
//   - src/simulation includes only itself, engine core and math, and the standard
//     library (a third-party header only where the table below names the file);
//   - presentation includes no controller, UI, content or app code, and no score
//     library (it learns of the sound switch through the audio layer);
//   - the controller includes nothing of the user interface but touch steering;
//   - a third-party header appears only in the files or folders the table names (its
//     backend, transport, storage or command-line file); an angle-bracket header that
//     is neither in the standard library nor in the table fails, so a new dependency
//     is placed here on purpose.
//
// Tests and benchmarks may include anything and are not read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path Root = THRONG_SOURCE_DIR;

struct Include {
    std::string File;  // relative to the repository root, with '/'
    int Line = 0;
    bool Angle = false;
    std::string Header;  // as written
    std::string Target;  // quoted includes: where it was found (see ResolveQuoted)
};

std::string Where(const Include& inc) {
    return inc.File + ":" + std::to_string(inc.Line) + ": " + (inc.Angle ? "<" : "\"") +
           inc.Header + (inc.Angle ? ">" : "\"");
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool IsSource(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".h" || e == ".hpp" || e == ".cpp" || e == ".cc";
}

// Where a quoted include is found: beside the including file, or below one of the
// include roots the libraries export (src/ for the game and engine, servers/ for what
// the servers share, tools/ for the tool's helpers). The path below src/ for a game or
// engine header ("engine/core/Log.h"), otherwise the path below the repository root;
// empty when it is nowhere.
std::string ResolveQuoted(const fs::path& file, const std::string& header) {
    const fs::path beside = file.parent_path() / header;
    std::string found;
    if (fs::exists(beside)) {
        found = fs::relative(beside, Root).generic_string();
    } else {
        for (const char* root : {"src", "servers", "tools"}) {
            if (fs::exists(Root / root / header)) {
                found = (fs::path(root) / header).generic_string();
                break;
            }
        }
    }
    return StartsWith(found, "src/") ? found.substr(4) : found;
}

// Every #include of the files below the given folders of the repository.
std::vector<Include> ReadIncludes(const std::vector<std::string>& folders) {
    static const std::regex line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> all;
    for (const std::string& folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(Root / folder)) {
            if (!entry.is_regular_file() || !IsSource(entry.path())) {
                continue;
            }
            const std::string rel = fs::relative(entry.path(), Root).generic_string();
            std::ifstream in(entry.path());
            std::string text;
            int n = 0;
            while (std::getline(in, text)) {
                ++n;
                std::smatch m;
                if (!std::regex_search(text, m, line)) {
                    continue;
                }
                Include inc;
                inc.File = rel;
                inc.Line = n;
                inc.Angle = m[1] == "<";
                inc.Header = m[2];
                if (!inc.Angle) {
                    inc.Target = ResolveQuoted(entry.path(), inc.Header);
                }
                all.push_back(inc);
            }
        }
    }
    std::sort(all.begin(), all.end(), [](const Include& a, const Include& b) {
        return a.File != b.File ? a.File < b.File : a.Line < b.Line;
    });
    return all;
}

const std::vector<Include>& SourceIncludes() {
    static const std::vector<Include> all = ReadIncludes({"src", "servers", "tools"});
    return all;
}

// The C++20 standard library, its C headers included.
const std::set<std::string>& StandardHeaders() {
    static const std::set<std::string> names = {"algorithm",
                                                "any",
                                                "array",
                                                "atomic",
                                                "barrier",
                                                "bit",
                                                "bitset",
                                                "cassert",
                                                "cctype",
                                                "cerrno",
                                                "cfenv",
                                                "cfloat",
                                                "charconv",
                                                "chrono",
                                                "cinttypes",
                                                "climits",
                                                "clocale",
                                                "cmath",
                                                "codecvt",
                                                "compare",
                                                "complex",
                                                "concepts",
                                                "condition_variable",
                                                "coroutine",
                                                "csetjmp",
                                                "csignal",
                                                "cstdarg",
                                                "cstddef",
                                                "cstdint",
                                                "cstdio",
                                                "cstdlib",
                                                "cstring",
                                                "ctime",
                                                "cuchar",
                                                "cwchar",
                                                "cwctype",
                                                "deque",
                                                "exception",
                                                "execution",
                                                "filesystem",
                                                "format",
                                                "forward_list",
                                                "fstream",
                                                "functional",
                                                "future",
                                                "initializer_list",
                                                "iomanip",
                                                "ios",
                                                "iosfwd",
                                                "iostream",
                                                "istream",
                                                "iterator",
                                                "latch",
                                                "limits",
                                                "list",
                                                "locale",
                                                "map",
                                                "memory",
                                                "memory_resource",
                                                "mutex",
                                                "new",
                                                "numbers",
                                                "numeric",
                                                "optional",
                                                "ostream",
                                                "queue",
                                                "random",
                                                "ranges",
                                                "ratio",
                                                "regex",
                                                "scoped_allocator",
                                                "semaphore",
                                                "set",
                                                "shared_mutex",
                                                "source_location",
                                                "span",
                                                "sstream",
                                                "stack",
                                                "stdexcept",
                                                "stop_token",
                                                "streambuf",
                                                "string",
                                                "string_view",
                                                "syncstream",
                                                "system_error",
                                                "thread",
                                                "tuple",
                                                "type_traits",
                                                "typeindex",
                                                "typeinfo",
                                                "unordered_map",
                                                "unordered_set",
                                                "utility",
                                                "valarray",
                                                "variant",
                                                "vector",
                                                "version"};
    return names;
}

// Where each third-party (or operating-system) header may appear: the header's first
// path part or name, and the files or folders (prefixes of the repository path).
struct ThirdParty {
    std::vector<std::string> Headers;  // exact names, or prefixes ending in '/'
    std::vector<std::string> Places;
    const char* Why;
};

const std::vector<ThirdParty>& ThirdPartyPlaces() {
    static const std::vector<ThirdParty> table = {
        {{"SDL.h", "SDL2/", "SDL_mixer.h"},
         {"src/engine/backend/sdl_gl/", "src/engine/backend/web/"},
         "window, input, audio"},
        {{"epoxy/", "GLES3/"}, {"src/engine/backend/sdl_gl/GlApi.h"}, "OpenGL, WebGL 2"},
        {{"stb_image_write.h", "stb_image.h"},
         {"src/engine/backend/sdl_gl/", "src/engine/backend/web/"},
         "screenshots"},
        {{"ft2build.h"}, {"src/engine/ui/Font.cpp"}, "glyphs"},
        {{"glm/"}, {"src/engine/"}, "math (game code uses engine/math/Math.h)"},
        {{"spdlog/"}, {"src/engine/core/Log."}, "logging"},
        {{"fmt/"},
         {"src/engine/", "src/net/", "src/scores/", "src/localization/", "src/services/",
          "src/presentation/", "src/controller/", "src/ui/", "src/content/", "src/app/", "servers/",
          "tools/"},
         "text formatting (not in the simulation)"},
        {{"enet/"},
         {"src/net/EnetTransport.cpp", "servers/relay/RelayServer.cpp",
          "servers/relay/SocketBatch.cpp", "servers/relay/EnetBlocks.cpp"},
         "reliable UDP"},
        {{"httplib.h"},
         {"src/engine/http/HttplibClient.cpp", "servers/scores/", "tools/cmd_scores.cpp"},
         "HTTP"},
        {{"boost/"},
         {"servers/scores/", "servers/gateway/GatewayServer.cpp", "tools/cmd_scores.cpp"},
         "the score server's HTTP (and scores-load's pipelined seeding), the gateway's WebSocket"},
        {{"openssl/"}, {"src/engine/http/", "servers/scores/ScoreRequest.cpp"}, "SHA-256, TLS"},
        {{"sqlite3.h"}, {"servers/scores/SqliteStorage.cpp"}, "SQLite storage"},
        {{"hiredis/"}, {"servers/scores/RedisStorage.cpp"}, "Redis storage"},
        {{"prometheus/"},
         {"servers/relay/RelayMetrics.cpp", "servers/scores/ScoreMetrics.cpp",
          "servers/gateway/GatewayMetrics.cpp"},
         "server metrics"},
        {{"nlohmann/"},
         {"src/engine/core/JsonDocument.", "src/engine/platform/FilePreferenceStore.cpp",
          "src/engine/platform/AnalyticsService.cpp", "src/simulation/GameDataLoader.cpp",
          "src/scores/", "src/localization/", "src/ui/GameLinks.cpp", "src/content/",
          "servers/scores/", "tools/"},
         "JSON files and bodies"},
        {{"zlib.h"},
         {"src/simulation/UnitPosition.cpp", "src/simulation/Replay.cpp"},
         "CRC-32 (formation table, replay blocks) and replay compression"},
        {{"experimental/coroutine"},
         {"src/engine/core/Coroutine.h"},
         "coroutines where the standard library has only the experimental header"},
        {{"emmintrin.h", "immintrin.h"},
         {"src/simulation/PhyHelpScan.h", "src/simulation/PhyHelpScan.cpp"},
         "SSE2 and AVX2 overlap tests"},
        {{"emscripten/", "emscripten.h"},
         {"src/engine/backend/web/", "src/net/WebSocketTransport.cpp",
          "src/engine/http/FetchClient.cpp"},
         "the browser (the page's loop, fetch, WebSocket)"},
        {{"CLI/"},
         {"src/app/main.cpp", "servers/relay/main.cpp", "servers/scores/main.cpp",
          "servers/gateway/main.cpp", "servers/scores/bare_main.cpp", "tools/"},
         "command lines"},
        {{"unistd.h", "fcntl.h", "signal.h", "poll.h", "dirent.h", "pthread.h", "spawn.h",
          "malloc.h", "sys/", "arpa/", "netinet/"},
         {"src/engine/platform/", "src/engine/backend/", "src/engine/http/HttpUrl.cpp", "servers/",
          "tools/"},
         "operating-system calls"},
    };
    return table;
}

bool HeaderMatches(const std::string& header, const std::string& pattern) {
    return pattern.back() == '/' ? StartsWith(header, pattern) : header == pattern;
}

const ThirdParty* FindThirdParty(const std::string& header) {
    for (const ThirdParty& t : ThirdPartyPlaces()) {
        for (const std::string& h : t.Headers) {
            if (HeaderMatches(header, h)) {
                return &t;
            }
        }
    }
    return nullptr;
}

bool PlacedIn(const std::string& file, const std::vector<std::string>& places) {
    return std::any_of(places.begin(), places.end(),
                       [&](const std::string& p) { return StartsWith(file, p); });
}

// Quoted includes of files below `from` whose target starts with none of `allowed`.
std::vector<std::string> QuotedOutside(const std::string& from,
                                       const std::vector<std::string>& allowed) {
    std::vector<std::string> bad;
    for (const Include& inc : SourceIncludes()) {
        if (inc.Angle || !StartsWith(inc.File, from)) {
            continue;
        }
        if (!PlacedIn(inc.Target, allowed)) {
            bad.push_back(Where(inc));
        }
    }
    return bad;
}

std::string Lines(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) {
        s += "  " + l + "\n";
    }
    return s;
}

TEST(Layers, TheSourcesAreRead) {
    // A wrong root would make every rule below pass on nothing.
    std::set<std::string> files;
    for (const Include& inc : SourceIncludes()) {
        files.insert(inc.File);
    }
    EXPECT_GT(files.size(), 100u);
    EXPECT_TRUE(files.contains("src/simulation/World.cpp"));
    EXPECT_TRUE(files.contains("src/engine/core/Engine.cpp"));
}

TEST(Layers, EveryQuotedIncludeIsFound) {
    std::vector<std::string> bad;
    for (const Include& inc : SourceIncludes()) {
        if (!inc.Angle && inc.Target.empty()) {
            bad.push_back(Where(inc));
        }
    }
    EXPECT_TRUE(bad.empty()) << "headers not beside the file nor below src/:\n" << Lines(bad);
}

struct QuotedRule {
    const char* From;
    std::vector<std::string> Allowed;
    // Files below From (prefixes) that a row of their own covers: the named exceptions.
    std::vector<std::string> Except = {};
};

// Quoted includes of files below `r.From` (but not below its exceptions) whose
// target starts with none of the allowed prefixes.
std::vector<std::string> QuotedOutside(const QuotedRule& r) {
    std::vector<std::string> bad;
    for (const std::string& line : QuotedOutside(r.From, r.Allowed)) {
        if (!PlacedIn(line, r.Except)) {
            bad.push_back(line);
        }
    }
    return bad;
}

class QuotedIncludes : public testing::TestWithParam<QuotedRule> {};

TEST_P(QuotedIncludes, StayInsideTheirLayer) {
    const QuotedRule& r = GetParam();
    const auto bad = QuotedOutside(r);
    EXPECT_TRUE(bad.empty()) << r.From << " includes outside its layer:\n" << Lines(bad);
}

// The screen flow's own files in ui/; the other files there are widgets.
const std::vector<std::string> kScreenFlowFiles = {"src/ui/GameUI.", "src/ui/CoopUI.",
                                                   "src/ui/CoopStateLog.", "src/ui/ReplayViewer.",
                                                   "src/ui/ResultsPanel."};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What every game folder may include besides the engine: everything but the app and
// the named folders.
const std::vector<std::string> kGameFolders = {"controller/",   "simulation/", "presentation/",
                                               "net/",          "scores/",     "ui/",
                                               "localization/", "services/",   "content/"};

std::vector<std::string> GameFoldersBut(const std::vector<std::string>& but) {
    std::vector<std::string> out = {"engine/"};
    for (const std::string& f : kGameFolders) {
        if (std::find(but.begin(), but.end(), f) == but.end()) {
            out.push_back(f);
        }
    }
    return out;
}

const std::vector<QuotedRule>& Rules() {
    static const std::vector<QuotedRule> rules = {
        QuotedRule{"src/engine/", {"engine/"}},
        QuotedRule{"src/engine/core/", {"engine/core/", "engine/math/"}},
        QuotedRule{"src/engine/math/", {"engine/math/"}},
        QuotedRule{"src/simulation/", {"simulation/", "engine/core/", "engine/math/"}},
        QuotedRule{"src/presentation/", {"presentation/", "simulation/", "engine/"}},
        // Of the user interface, the controller reads only the stick.
        QuotedRule{"src/controller/",
                   {"controller/", "presentation/", "simulation/", "net/", "scores/", "engine/",
                    "ui/TouchInput.h"}},
        // The co-op client: packets, transport, room codes over the engine's core.
        QuotedRule{"src/net/", {"net/", "engine/core/", "engine/math/"}},
        // Preferences and the leaderboard client; the leaderboard screen (ScoreSystem)
        // is the one exception, with its name dialog, panel and texts.
        QuotedRule{"src/scores/", {"scores/", "engine/"}, {"src/scores/ScoreSystem."}},
        QuotedRule{
            "src/scores/ScoreSystem.",
            {"scores/", "engine/", "ui/InputUI.h", "ui/UIShower.h", "localization/Localization.h"}},
        // Texts by the saved language. The text table's path comes from the folder of
        // the game's assets, which the simulation's loader finds.
        QuotedRule{"src/localization/",
                   {"localization/", "engine/", "scores/SaveData.h"},
                   {"src/localization/LangData.cpp"}},
        QuotedRule{"src/localization/LangData.cpp",
                   {"localization/", "engine/", "simulation/GameDataLoader.h"}},
        QuotedRule{"src/services/", {"services/", "engine/"}},
        // The widgets of ui/ know no controller (the screen flow does); the stick knows
        // only the engine.
        QuotedRule{"src/ui/", GameFoldersBut({"controller/", "content/"}),
                   Plus(kScreenFlowFiles, {"src/ui/TouchInput."})},
        QuotedRule{"src/ui/TouchInput.", {"ui/TouchInput.h", "engine/"}},
        QuotedRule{"src/ui/GameUI.", GameFoldersBut({"content/"})},
        QuotedRule{"src/ui/CoopUI.", GameFoldersBut({"content/"})},
        QuotedRule{"src/ui/CoopStateLog.", GameFoldersBut({"content/"})},
        QuotedRule{"src/ui/ReplayViewer.", GameFoldersBut({"content/"})},
        QuotedRule{"src/ui/ResultsPanel.", GameFoldersBut({"content/"})},
        // The scene assembly: anything but the app.
        QuotedRule{"src/content/", GameFoldersBut({})},
        // The servers: the engine's core, the co-op packets, what the servers share.
        QuotedRule{"servers/common/", {"servers/common/", "engine/core/"}},
        QuotedRule{"servers/relay/",
                   {"servers/relay/", "servers/common/", "engine/core/", "net/Packets.h",
                    "net/StateHashPacket.h", "net/RelayShards.h"}},
        QuotedRule{
            "servers/gateway/",
            {"servers/gateway/", "servers/common/", "common/", "engine/core/", "net/Transport.h",
             "net/Packets.h", "net/GatewayFraming.h", "net/RelayShards.h"}},
        QuotedRule{"servers/scores/",
                   {"servers/scores/", "servers/common/", "engine/core/", "scores/ScoreRecords.h",
                    "scores/PlayerName.h"}},
        // The program: everything of the game, and the backends it installs.
        QuotedRule{"src/app/", Plus(GameFoldersBut({}), {"app/"})},
    };
    return rules;
}

INSTANTIATE_TEST_SUITE_P(Layers, QuotedIncludes, testing::ValuesIn(Rules()),
                         [](const testing::TestParamInfo<QuotedRule>& info) {
                             std::string name = info.param.From;
                             if (StartsWith(name, "src/")) {
                                 name = name.substr(4);
                             }
                             while (!name.empty() && (name.back() == '/' || name.back() == '.')) {
                                 name.pop_back();
                             }
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// Whether every row that covers `file` lets it include `target`.
bool QuotedAllowed(const std::string& file, const std::string& target) {
    bool allowed = true;
    for (const QuotedRule& r : Rules()) {
        if (StartsWith(file, r.From) && !PlacedIn(file, r.Except)) {
            allowed = allowed && PlacedIn(target, r.Allowed);
        }
    }
    return allowed;
}

// The rows themselves: made-up includes and what the rows say of them.
TEST(Layers, TheRowsSortIncludesAsMeant) {
    struct Case {
        const char* File;
        const char* Target;
        bool Allowed;
    };
    const Case cases[] = {
        {"src/ui/UIShower.cpp", "controller/MainGame.h", false},
        {"src/ui/GameUI.cpp", "controller/MainGame.h", true},
        {"src/ui/TouchInput.cpp", "scores/SaveData.h", false},
        {"src/ui/TouchInput.cpp", "engine/core/Input.h", true},
        {"src/content/GameScene.cpp", "app/Demo.h", false},
        {"src/content/GameScene.cpp", "ui/GameUI.h", true},
        {"src/scores/SaveData.cpp", "ui/UIShower.h", false},
        {"src/scores/ScoreSystem.cpp", "ui/UIShower.h", true},
        {"src/scores/ScoreSystem.cpp", "controller/MainGame.h", false},
        {"src/net/NetworkGame.cpp", "ui/GameUI.h", false},
        {"src/localization/Localization.cpp", "simulation/GameDataLoader.h", false},
        {"src/localization/LangData.cpp", "simulation/GameDataLoader.h", true},
        {"src/services/AdShower.cpp", "scores/SaveData.h", false},
        {"servers/relay/RelayServer.cpp", "net/Packets.h", true},
        {"servers/relay/RelayServer.cpp", "net/NetworkGame.h", false},
        {"servers/scores/ScoreServer.cpp", "servers/relay/RelayServer.h", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuotedAllowed(c.File, c.Target), c.Allowed)
            << c.File << " \"" << c.Target << "\"";
    }
}

// Every folder of the game, the engine's top level and the servers has a row above.
TEST(Layers, EveryFolderHasARow) {
    std::set<std::string> ruled;
    for (const QuotedRule& r : Rules()) {
        ruled.insert(r.From);
    }
    std::vector<std::string> missing;
    for (const char* top : {"src", "src/engine", "servers"}) {
        for (const auto& entry : fs::directory_iterator(Root / top)) {
            if (!entry.is_directory()) {
                continue;
            }
            const std::string folder = fs::relative(entry.path(), Root).generic_string() + "/";
            if (folder == "src/engine/") {
                continue;  // its own row; its subfolders are checked below it
            }
            const bool underEngine = StartsWith(folder, "src/engine/");
            if (!ruled.contains(folder) && !(underEngine && ruled.contains("src/engine/"))) {
                missing.push_back(folder);
            }
        }
    }
    EXPECT_TRUE(missing.empty()) << "folders without a layer row:\n" << Lines(missing);
}

TEST(Layers, SimulationIncludesOnlyTheStandardLibrary) {
    std::vector<std::string> bad;
    for (const Include& inc : SourceIncludes()) {
        if (!inc.Angle || !StartsWith(inc.File, "src/simulation/") ||
            StandardHeaders().contains(inc.Header)) {
            continue;
        }
        // A third-party header only where the table names this very file.
        const ThirdParty* t = FindThirdParty(inc.Header);
        const bool named = t != nullptr && std::find(t->Places.begin(), t->Places.end(),
                                                     inc.File) != t->Places.end();
        if (!named) {
            bad.push_back(Where(inc));
        }
    }
    EXPECT_TRUE(bad.empty()) << "the simulation includes beyond the standard library:\n"
                             << Lines(bad);
}

TEST(Layers, ThirdPartyHeadersStayInTheirFiles) {
    std::vector<std::string> bad;
    for (const Include& inc : SourceIncludes()) {
        if (!inc.Angle || StandardHeaders().contains(inc.Header)) {
            continue;
        }
        const ThirdParty* t = FindThirdParty(inc.Header);
        if (t == nullptr) {
            bad.push_back(Where(inc) + " (not in the table of third-party headers)");
        } else if (!PlacedIn(inc.File, t->Places)) {
            bad.push_back(Where(inc) + " (" + t->Why + ": only in its own files)");
        }
    }
    EXPECT_TRUE(bad.empty()) << "third-party headers out of place:\n" << Lines(bad);
}

// The rules themselves: a table of made-up includes and what the checks say of them.
TEST(Layers, TheTableSortsHeadersAsMeant) {
    struct Case {
        const char* File;
        const char* Header;
        bool Allowed;
    };
    const Case cases[] = {
        {"src/engine/backend/sdl_gl/GlApi.h", "epoxy/gl.h", true},
        {"src/engine/backend/sdl_gl/GlRenderer.cpp", "epoxy/gl.h", false},
        {"src/engine/backend/web/WebPlatform.cpp", "emscripten/html5.h", true},
        {"src/ui/GameUI.cpp", "emscripten.h", false},
        {"src/engine/render/Mesh.cpp", "epoxy/gl.h", false},
        {"src/net/EnetTransport.cpp", "enet/enet.h", true},
        {"src/net/NetworkGame.cpp", "enet/enet.h", false},
        {"servers/scores/SqliteStorage.cpp", "sqlite3.h", true},
        {"servers/scores/RedisStorage.cpp", "sqlite3.h", false},
        {"src/controller/MainGame.cpp", "SDL.h", false},
        {"src/presentation/Camera.cpp", "glm/glm.hpp", false},
    };
    for (const Case& c : cases) {
        const ThirdParty* t = FindThirdParty(c.Header);
        ASSERT_NE(t, nullptr) << c.Header;
        EXPECT_EQ(PlacedIn(c.File, t->Places), c.Allowed) << c.File << " <" << c.Header << ">";
    }
    EXPECT_EQ(FindThirdParty("Python.h"), nullptr);
    EXPECT_TRUE(StandardHeaders().contains("coroutine"));
    EXPECT_FALSE(StandardHeaders().contains("unistd.h"));
}

}  // namespace
