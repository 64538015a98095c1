// Analytics: every operation's log line and the event it leaves in the local file.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/Log.h"
#include "services/Analytics.h"

using nlohmann::json;

namespace {

// Drives the Analytics operations and checks both outputs of each: the captured log line and the
// JSON object that FileAnalyticsService appends to its file. Events travel from Analytics to the
// service registered with the engine, so a test registers one first, or leaves it out to see the
// log line alone. This reader parses one object per line, in file order; a missing file gives an
// empty list, and a broken line makes the parse throw, which fails the test. Other tests use the
// service without Analytics, for the size limit, the exact line format and the default path.
std::vector<json> ReadEvents(const std::string& path) {
    std::vector<json> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        events.push_back(json::parse(line));
    }
    return events;
}

}  // namespace

TEST(Analytics, EveryOperationLogsItsLineAndAppendsItsEvent) {
    // One row per call, with what it must leave in the log and in the file. Rows are matched to
    // lines and events by index, so each call must produce exactly one of both.
    struct Case {
        std::function<void()> Call;
        const char* Line;
        const char* Event;
        bool Custom;
        // A nested pair such as {{"name", "game"}} becomes a JSON object, because its one element
        // is a two-item list that starts with a string. An empty object has to be spelled
        // json::object().
        json Params;
        json Data;  // null: no custom data
    };
    // Whole and fractional scores are both listed because the log drops a zero fraction: 151.0 is
    // logged as 151, but 150.5 as 150.5.
    const Case cases[] = {
        {[] { Analytics::Start(); }, "GameStart", "game_start", false, json::object(), nullptr},
        {[] { Analytics::Lose(151.0f); },
         "GameOver: 151",
         "game_over",
         false,
         {{"name", "game"}},
         {{"score", 151.0}}},
        {[] { Analytics::Lose(150.5f); },
         "GameOver: 150.5",
         "game_over",
         false,
         {{"name", "game"}},
         {{"score", 150.5}}},
        {[] { Analytics::OpenScreen(ScreenName::None); },
         "ScreenVisit: None",
         "screen_visit",
         false,
         {{"screen", "None"}},
         nullptr},
        {[] { Analytics::OpenScreen(ScreenName::MainMenu); },
         "ScreenVisit: MainMenu",
         "screen_visit",
         false,
         {{"screen", "MainMenu"}},
         nullptr},
        {[] { Analytics::OpenScreen(ScreenName::Settings); },
         "ScreenVisit: Settings",
         "screen_visit",
         false,
         {{"screen", "Settings"}},
         nullptr},
        {[] { Analytics::OpenScreen(ScreenName::Pause); },
         "ScreenVisit: Pause",
         "screen_visit",
         false,
         {{"screen", "Pause"}},
         nullptr},
        {[] { Analytics::OpenScreen(ScreenName::Leaderboard); },
         "ScreenVisit: Leaderboard",
         "screen_visit",
         false,
         {{"screen", "Leaderboard"}},
         nullptr},
        {[] { Analytics::OpenScreen(ScreenName::Lobby); },
         "ScreenVisit: Lobby",
         "screen_visit",
         false,
         {{"screen", "Lobby"}},
         nullptr},
        {[] { Analytics::ShowAd(true); },
         "AdStart: True",
         "ad_start",
         false,
         {{"rewarded", true}},
         nullptr},
        {[] { Analytics::ShowAd(false); },
         "AdStart: False",
         "ad_start",
         false,
         {{"rewarded", false}},
         nullptr},
        {[] { Analytics::CompleteAd(true); },
         "AdComplete: True",
         "ad_complete",
         false,
         {{"rewarded", true}},
         nullptr},
        {[] { Analytics::CompleteAd(false); },
         "AdComplete: False",
         "ad_complete",
         false,
         {{"rewarded", false}},
         nullptr},
        {[] { Analytics::SkipAd(true); },
         "AdSkip: True",
         "ad_skip",
         false,
         {{"rewarded", true}},
         nullptr},
        {[] { Analytics::SkipAd(false); },
         "AdSkip: False",
         "ad_skip",
         false,
         {{"rewarded", false}},
         nullptr},
        {[] { Analytics::OfferAd(); }, "AdOffer", "ad_offer", false, {{"rewarded", true}}, nullptr},
        {[] { Analytics::OfferRate(); }, "RateOffer", "rate_offer", true, json::object(), nullptr},
        {[] { Analytics::ClickRate(); }, "RateClick", "rate_click", true, json::object(), nullptr},
        {[] { Analytics::CancelRate(); }, "RateCancel", "rate_cancel", true, json::object(),
         nullptr},
        {[] { Analytics::LinkVk(); }, "VKClick", "link_vk", true, json::object(), nullptr},
        {[] { Analytics::LinkMulti(); }, "MPClick", "link_multi", true, json::object(), nullptr},
    };

    TempDir dir;
    const std::string path = dir.File("data/analytics.jsonl");  // folder made on demand
    engine::HeadlessEngine eng;
    eng.GetEngine().SetService<engine::IAnalyticsService>(
        std::make_shared<engine::FileAnalyticsService>(path));
    // Capture starts after the set-up, so that the line count can be compared with the number of
    // cases.
    engine::LogCapture log;
    for (const Case& c : cases) {
        c.Call();
    }

    const auto lines = log.Lines();
    // The sizes are asserted before the loop, which indexes lines and events by case number.
    ASSERT_EQ(lines.size(), std::size(cases));
    const auto events = ReadEvents(path);
    ASSERT_EQ(events.size(), std::size(cases));
    // Checks just the form of the time, as the events carry the real clock: UTC with exactly three
    // decimals.
    const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(lines[i].Text, c.Line);
        EXPECT_EQ(lines[i].Level, engine::LogLevel::Info) << c.Line;
        const json& e = events[i];
        EXPECT_EQ(e.value("event", ""), c.Event) << c.Line;
        EXPECT_TRUE(std::regex_match(e.value("time", ""), isoTime)) << e.dump();
        // The key is written for custom events alone, so a missing one reads as false.
        EXPECT_EQ(e.value("custom", false), c.Custom) << c.Line;
        // at() throws when the key is missing, so params must be there even when it is empty.
        EXPECT_EQ(e.at("params"), c.Params) << c.Line;
        if (c.Data.is_null()) {
            // An event without data has no such key at all, neither null nor an empty object.
            EXPECT_FALSE(e.contains("data")) << c.Line;
        } else {
            EXPECT_EQ(e.at("data"), c.Data) << c.Line;
        }
    }
}

TEST(Analytics, WithoutAServiceOnlyTheLogLineIsWritten) {
    engine::HeadlessEngine eng;
    engine::LogCapture log;
    Analytics::OfferRate();
    Analytics::Lose(3.25f);
    EXPECT_TRUE(log.Contains("RateOffer"));
    EXPECT_TRUE(log.Contains("GameOver: 3.25"));
    // Sending without a service returns false, so callers can tell that the event went nowhere.
    EXPECT_FALSE(engine::AnalyticsSdk::Send({"game_start", false, {}, {}}));
}

TEST(Analytics, AFileThatCannotBeWrittenIsReportedOnceAndChangesNothing) {
    TempDir dir;
    // A folder where the file should be.
    std::filesystem::create_directories(dir.Path() / "analytics.jsonl");
    engine::HeadlessEngine eng;
    // Kept in a variable as well, so that Send can be called directly below to read its result.
    auto service = std::make_shared<engine::FileAnalyticsService>(dir.File("analytics.jsonl"));
    eng.GetEngine().SetService<engine::IAnalyticsService>(service);
    engine::LogCapture log;
    Analytics::Start();
    // The second call meets the same failure. Both calls must write their own log line, but the
    // error is reported for the first alone.
    Analytics::Start();
    EXPECT_EQ(log.Count("GameStart"), 2u);
    std::size_t errors = 0;
    for (const auto& line : log.Lines()) {
        // The comparison adds 1 for an error line and 0 for any other.
        errors += line.Level == engine::LogLevel::Error;
    }
    EXPECT_EQ(errors, 1u);
    // Later sends still return false, although the error is no longer logged.
    EXPECT_FALSE(service->Send({"game_start", false, {}, {}}));
}

TEST(Analytics, AFullFileMovesAsideSoThatTheTwoStayBounded) {
    TempDir dir;
    const std::string path = dir.File("analytics.jsonl");
    // A limit of 400 bytes holds just a few lines, so the file fills up many times in this test.
    engine::FileAnalyticsService service(path, 400);
    // The length of the shortest line with its newline: 74 bytes for a one-digit n. The time has a
    // fixed width, so formatting time 0 gives the same length as a real one.
    const std::size_t lineBytes = engine::FileAnalyticsService::FormatLine(
                                      {"game_start", false, {{"n", std::int64_t{0}}}, {}}, 0)
                                      .size() +
                                  1;
    // One line must fit within the limit, or the quotient used as the lower bound below would be
    // zero.
    ASSERT_LT(lineBytes, 400u);
    const std::int64_t total = 100;
    for (std::int64_t n = 0; n < total; ++n) {
        ASSERT_TRUE(service.Send({"game_start", false, {{"n", n}}, {}}));
        // Checked after each send, so the limit must hold at every moment and not just at the end.
        EXPECT_LE(std::filesystem::file_size(path), 400u);
    }
    ASSERT_TRUE(std::filesystem::exists(path + ".1"));
    EXPECT_LE(std::filesystem::file_size(path + ".1"), 400u);
    // The older file then the current one hold the newest events, whole and in order.
    std::vector<json> events = ReadEvents(path + ".1");
    // The moved file is read first and the current one added after it, which gives the order of
    // writing.
    for (json& e : ReadEvents(path)) {
        events.push_back(std::move(e));
    }
    // 400 / 74 is 5, so at least one full file's worth of events must have survived the moves.
    ASSERT_GE(events.size(), 400 / lineBytes);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Counts back from the last event sent: with ten events left, index 0 must hold n = 90 and
        // index 9 must hold n = 99. A lost, repeated or reordered event breaks the run.
        EXPECT_EQ(events[i]["params"]["n"], total - static_cast<std::int64_t>(events.size() - i));
    }
}

TEST(Analytics, LinesHaveAFixedFormAndTheDefaultFileSitsBesideThePreferences) {
    // The time is passed in as milliseconds since 1970, so the whole line can be compared exactly;
    // the last three digits, 125, become the decimals.
    const engine::AnalyticsEvent e{
        "game_over", false, {{"name", std::string("game")}}, {{"score", 12.5}}};
    // 2026-12-24 08:30:00.125 UTC
    EXPECT_EQ(
        engine::FileAnalyticsService::FormatLine(e, 1798101000125),
        R"({"time":"2026-12-24T08:30:00.125Z","event":"game_over","params":{"name":"game"},"data":{"score":12.5}})");
    // The opposite case to the one above: custom appears because it is true, empty params stay as
    // {}, and empty data is left out.
    const engine::AnalyticsEvent custom{"link_vk", true, {}, {}};
    EXPECT_EQ(engine::FileAnalyticsService::FormatLine(custom, 0),
              R"({"time":"1970-01-01T00:00:00.000Z","event":"link_vk","custom":true,"params":{}})");

    TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    // EXPECT and not ASSERT, so that the variable is still unset below when the paths differ and
    // later tests do not inherit it.
    EXPECT_EQ(engine::FileAnalyticsService::DefaultPath(),
              (dir.Path() / "throng" / "analytics.jsonl").string());
    ::unsetenv("XDG_DATA_HOME");
}
