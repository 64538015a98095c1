// The leaderboard screen and the name dialog on the real game scene, against a real
// throng-scores on loopback (and, where a test needs answers that a sound server never
// gives, a small local server that answers just that).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "LobbyTestScene.h"
#include "TempDir.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Label.h"
#include "engine/ui/TextLayout.h"
#include "http/LocalHttpServer.h"
#include "scores/Processes.h"
#include "scores/ScoreHttp.h"
#include "scores/ScoreSystem.h"
#include "ui/GameUI.h"
#include "ui/InputUI.h"

using namespace engine;

namespace {

// The board wraps the player's own row in these tags in the name, place and score columns alike,
// so a test can tell that row from the others by plain string comparison.
constexpr const char* kOpen = "<color=#00A5CC>";
constexpr const char* kClose = "</color>";

// Splits a column's text into rows. "a\nb\n" gives {"a", "b"}, and empty text gives no rows and
// passes the check at the end. For "a\nb" the check fails, since start stops at 2 while the size
// is 3, and the unfinished "b" is left out of the result.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "every row ends with a line break";
    return out;
}

class Leaderboard : public lobbytest::SceneTest {
protected:
    // Call it before Build(): the scene posts the best score when it starts, and ScoreClient::Host
    // has to name this server by then.
    void StartServer() {
        server = std::make_unique<testproc::ScoresServer>(
            dir.Path(), std::vector<std::string>{"--db", (dir.Path() / "scores.db").string(),
                                                 "--rate-limit", "0"});
        ScoreClient::Host = "127.0.0.1:" + std::to_string(server->Port());
    }
    // `count` other players with best scores 1000, 999, ...
    void Fill(int count) {
        // With count 25 the scores run from 1000 down to 976. The tests give the player a far
        // lower best score, so the own row comes last and its zero-based place equals count. A
        // failed ASSERT leaves only this helper, not the test that called it.
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(
                testhttp::Submit(server->Port(), 100 + i, "p" + std::to_string(i), 1000 - i).Status,
                200);
        }
    }
    ScoreSystem& Board() { return *g.Ui->ScoreSystem; }
    std::string Names() { return Board().NameText->Text(); }
    std::string Places() { return Board().PlaceText->Text(); }
    std::string Scores() { return Board().ScoreText->Text(); }
    // Waits for the page request to be answered.
    void Loaded() {
        // Waits for one answer only. An answer without rows can start a further request for page
        // 0, so Loading() may be true again when this returns.
        ASSERT_TRUE(PumpUntil([&] { return !Board().Loading(); })) << "no answer";
        eng.Step(2);
    }
    // The name is stored before the click because the leaderboard button opens the name dialog
    // while no name is saved. With a name it goes straight to page 0, wherever the player is
    // placed.
    void Open(const std::string& name) {
        SaveData::SetUserName(name);
        Click("LeaderBtn");
        Loaded();
    }

    // Declared before the server, so it is destroyed after it: the server's database file lies in
    // this directory.
    TempDir dir;
    // Stays null in tests that bring their own server or need none. Resetting it in mid-test is
    // how a test takes the server away.
    std::unique_ptr<testproc::ScoresServer> server;
};

TEST_F(Leaderboard, AFirstVisitAsksForANameAndAnEmptyOneBecomesAGuestName) {
    StartServer();
    Build();
    SaveData::SetBestScore(12.0f);
    Click("LeaderBtn");
    EXPECT_TRUE(Shown("NameDialog"));
    EXPECT_FALSE(Shown("Leaderboard"));
    // The screen already counts as Leaderboard while the dialog covers it, although the board
    // object itself is hidden.
    EXPECT_EQ(g.Ui->Screen(), GameUI::ScreenKind::Leaderboard);
    Click("SendBtn");  // nothing typed
    const std::string name = SaveData::UserName();
    // regex_match has to match the whole string, so a name such as Guest0427 passes and one with a
    // fifth digit fails.
    EXPECT_TRUE(std::regex_match(name, std::regex("Guest[0-9]{4}"))) << name;
    EXPECT_FALSE(Shown("NameDialog"));
    EXPECT_TRUE(Shown("Leaderboard"));
    Loaded();
    EXPECT_EQ(Board().Page(), 0);
    EXPECT_EQ(Names(), std::string(kOpen) + name + kClose + "\n");
    EXPECT_EQ(Places(), std::string(kOpen) + "1" + kClose + "\n") << "places count from 1";
    EXPECT_EQ(Scores(), std::string(kOpen) + "12" + kClose + "\n");
}

// Other players' names show as they were typed: markup in them is escaped (a name of
// `<color=#00000000>` would otherwise hide every name below it), and a player who never
// chose a name reads as the placeholder.
TEST_F(Leaderboard, ATypedNameIsListedAndMarkupInNamesShowsAsTyped) {
    StartServer();
    ASSERT_EQ(testhttp::Submit(server->Port(), 1, "<color=#00000000>", 900).Status, 200);
    ASSERT_EQ(testhttp::Submit(server->Port(), 2, "", 700).Status, 200);
    ASSERT_EQ(testhttp::Submit(server->Port(), 3, "<color=#FF0000>Red</color>", 500).Status, 200);
    Build();
    SaveData::SetBestScore(40.0f);
    Do("0 click LeaderBtn\n30 click NameInput\n31 text Rider\n32 click SendBtn\n33 quit\n");
    EXPECT_EQ(SaveData::UserName(), "Rider");
    Loaded();
    EXPECT_EQ(Lines(Names()), (std::vector<std::string>{"<<color=#00000000>", L("no_name"),
                                                        "<<color=#FF0000>Red<</color>",
                                                        std::string(kOpen) + "Rider" + kClose}));
    EXPECT_EQ(Lines(Places()),
              (std::vector<std::string>{"1", "2", "3", std::string(kOpen) + "4" + kClose}));
    EXPECT_EQ(Lines(Scores()),
              (std::vector<std::string>{"900", "700", "500", std::string(kOpen) + "40" + kClose}));
    // What the label draws: the typed characters, every row in the board's colours.
    const auto shown = ui::ParseRichText(Lines(Names())[0] + "\n" + Lines(Names())[2], true,
                                         ui::Color{1, 1, 1, 1});
    std::u32string codes;
    for (const ui::StyledChar& c : shown) {
        codes += c.Code;
        EXPECT_EQ(c.Tint.w, 1.0f);
    }
    EXPECT_EQ(codes, U"<color=#00000000>\n<color=#FF0000>Red</color>");

    // Change name: the dialog over a hidden board, then the same page again.
    Click("NameBtn");
    EXPECT_TRUE(Shown("NameDialog"));
    EXPECT_FALSE(Shown("Leaderboard"));
    // The field starts with the current name: five Backspaces clear "Rider".
    Do("0 click NameInput\n1 key Backspace\n2 key Backspace\n3 key Backspace\n4 key "
       "Backspace\n5 key Backspace\n6 text Knight\n7 key Return\n8 quit\n");
    EXPECT_TRUE(Shown("Leaderboard"));
    Loaded();
    EXPECT_EQ(Lines(Names())[3], std::string(kOpen) + "Knight" + kClose);
}

TEST_F(Leaderboard, PagesForwardPastTheEndBackToTheFirstAndPrevStopsAtIt) {
    StartServer();
    Fill(25);
    Build();
    SaveData::SetBestScore(1.0f);
    Open("me");  // place 26 (index 25): page 2
    EXPECT_EQ(Lines(Names()).size(), 10u);
    EXPECT_EQ(Lines(Places()).front(), "1");
    EXPECT_EQ(Board().MyPlace(), 25);

    struct Step {
        const char* Button;
        int Page;
        const char* FirstPlace;
        std::size_t Rows;
    };
    // The steps form one chain, each starting on the page where the one before ended, so their
    // order matters. Twenty-five players plus the own row make 26 rows, which fill pages 0 to 2.
    // Place index 25 lies on page 25 / 10 = 2, as its sixth row, hence the 6 rows there.
    const Step steps[] = {
        {"NextBtn", 1, "11", 10}, {"NextBtn", 2, "21", 6},  // the last page: 21..26
        {"NextBtn", 0, "1", 10},                            // no rows: back to page 0
        {"PrevBtn", 0, "1", 10},                            // page 0 reloads page 0
        {"UserBtn", 2, "21", 6},  {"PrevBtn", 1, "11", 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.Button) + " to page " + std::to_string(s.Page));
        Click(s.Button);
        Loaded();
        // Past the end the answer without rows asks for page 0 again.
        if (Board().Loading()) {
            Loaded();
        }
        EXPECT_EQ(Board().Page(), s.Page);
        const auto places = Lines(Places());
        // Has to be an ASSERT: front() on an empty list would be undefined behaviour.
        ASSERT_EQ(places.size(), s.Rows);
        EXPECT_EQ(places.front(), s.FirstPlace);
        EXPECT_EQ(Lines(Names()).size(), s.Rows);
        EXPECT_EQ(Lines(Scores()).size(), s.Rows);
    }
}

TEST_F(Leaderboard, MyPlaceThirtySevenOpensPageThreeWithTheOwnRowInColour) {
    StartServer();
    Fill(37);
    Build();
    SaveData::SetBestScore(5.0f);
    Open("me");
    EXPECT_EQ(Board().MyPlace(), 37);
    // The place is known from the answer to page 0 although the own row is not on that page. The
    // user button then works out the page from it: 37 / 10 = 3, with indexes 30 to 37 shown as 31
    // to 38.
    EXPECT_EQ(Names().find(kOpen), std::string::npos) << "not on page 0";
    Click("UserBtn");
    Loaded();
    EXPECT_EQ(Board().Page(), 3);
    const auto names = Lines(Names());
    const auto places = Lines(Places());
    const auto scores = Lines(Scores());
    ASSERT_EQ(names.size(), 8u);  // places 31 .. 38
    EXPECT_EQ(places.front(), "31");
    EXPECT_EQ(names.back(), std::string(kOpen) + "me" + kClose);
    EXPECT_EQ(places.back(), std::string(kOpen) + "38" + kClose);
    EXPECT_EQ(scores.back(), std::string(kOpen) + "5" + kClose);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        EXPECT_EQ(names[i].find('<'), std::string::npos) << "only the own row is coloured";
    }
}

TEST_F(Leaderboard, AFailedPageStepsTheCounterBackAndNeverBelowZero) {
    StartServer();
    Fill(70);
    Build();
    SaveData::SetBestScore(1.0f);
    Open("me");
    for (int i = 0; i < 5; ++i) {
        Click("NextBtn");
        Loaded();
    }
    ASSERT_EQ(Board().Page(), 5);
    server.reset();  // the server goes away: every request is refused

    struct Step {
        const char* Button;
        int PageAfter;
    };
    // Prev from 5 asks for 4 and fails: 3. Next from 3 asks for 4 and fails: 3. Prev
    // from 0 asks for 0 and fails: still 0.
    const Step steps[] = {
        {"PrevBtn", 3}, {"NextBtn", 3}, {"PrevBtn", 1}, {"PrevBtn", 0}, {"PrevBtn", 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Button);
        Click(s.Button);
        Loaded();
        EXPECT_EQ(Board().Page(), s.PageAfter);
        // The player's own language only; what the HTTP library said goes to the log.
        EXPECT_EQ(Names(), L("error"));
        EXPECT_TRUE(log.ContainsSubstring("Leaderboard page"));
        EXPECT_EQ(Places(), "");
        EXPECT_EQ(Scores(), "");
    }
}

TEST_F(Leaderboard, AServerThatIsDownShowsTheErrorAtOnce) {
    testproc::RefusingPort refusing;
    ScoreClient::Host = "127.0.0.1:" + std::to_string(refusing.Port());
    Build();
    Open("me");
    EXPECT_EQ(Names(), L("error"));
    EXPECT_EQ(Board().Page(), 0);
}

// Change name starts from the current name and can be left with Cancel; an empty Send
// keeps the name. The first visit's dialog, cancelled, leads back to the menu.
TEST_F(Leaderboard, ChangeNameStartsFromTheNameAndCanBeCancelled) {
    StartServer();
    Build();
    Open("Rider");
    auto* field = eng.GetScene().Find("NameInput")->GetComponent<ui::InputField>();
    Click("NameBtn");
    ASSERT_TRUE(Shown("NameDialog"));
    EXPECT_EQ(field->Text(), "Rider");
    Click("NameCancelBtn");
    EXPECT_FALSE(Shown("NameDialog"));
    EXPECT_TRUE(Shown("Leaderboard"));
    EXPECT_EQ(SaveData::UserName(), "Rider");

    Click("NameBtn");
    field->SetText("");
    Click("SendBtn");
    EXPECT_EQ(SaveData::UserName(), "Rider") << "nothing typed is no new name";
    EXPECT_TRUE(Shown("Leaderboard"));
    Loaded();
    EXPECT_EQ(Lines(Names()).at(0), std::string(kOpen) + "Rider" + kClose);

    Click("ScoresBackBtn");
    SaveData::SetUserName("");
    Click("LeaderBtn");
    ASSERT_TRUE(Shown("NameDialog"));
    EXPECT_EQ(field->Text(), "");
    Click("NameCancelBtn");
    EXPECT_FALSE(Shown("NameDialog"));
    EXPECT_FALSE(Shown("Leaderboard"));
    EXPECT_EQ(g.Ui->Screen(), GameUI::ScreenKind::MainMenu);
    EXPECT_EQ(SaveData::UserName(), "");
}

TEST_F(Leaderboard, ALongOrBrokenNameIsKeptAsTheServerKeepsItAndThePreferencesSurvive) {
    StartServer();
    Build();
    SaveData::SetBestScore(3.0f);
    // Ten thousand characters typed into the dialog: the field takes 32.
    Do("0 click LeaderBtn\n30 click NameInput\n31 text " + std::string(10000, 'W') +
       "\n32 click SendBtn\n33 quit\n");
    EXPECT_EQ(SaveData::UserName(), std::string(32, 'W'));
    Loaded();
    EXPECT_EQ(Lines(Names()).at(0), std::string(kOpen) + std::string(32, 'W') + kClose);

    // Bytes that are no UTF-8, put into the field by other means than typing.
    Click("NameBtn");
    auto* field = eng.GetScene().Find("NameInput")->GetComponent<ui::InputField>();
    // SetText goes around typing, so the broken bytes reach the confirm step as they are. FF, FE
    // and the cut-off D0 each become one U+FFFD, which is EF BF BD in UTF-8.
    field->SetText("Bad\xFF\xFEname\xD0");
    Click("SendBtn");
    EXPECT_EQ(SaveData::UserName(), "Bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD");
    Loaded();
    EXPECT_EQ(Lines(Names()).at(0),
              std::string(kOpen) + "Bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD" + kClose);
    SaveData::Save();
    // Dropping the cache makes the next reads come from what Save() stored. Without it the checks
    // would only see the values still held in memory.
    SaveData::ResetCache();
    EXPECT_EQ(SaveData::UserName(), "Bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD");
    EXPECT_EQ(SaveData::BestScore(), 3.0f) << "the other preferences are kept";
}

TEST(LeaderboardNames, CleanNameKeepsWhatTheServerWouldKeep) {
    const std::string cyrillic40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) {
            s += "\xD0\x96";  // Ж
        }
        return s;
    }();
    struct Case {
        std::string In;
        std::string Out;
    };
    const Case cases[] = {
        {"Rider", "Rider"},
        {std::string(10000, 'x'), std::string(32, 'x')},
        {cyrillic40, cyrillic40.substr(0, 64)},  // 32 code points, 64 bytes
        {"a\nb\tc\x7F"
         "d",
         "abcd"},            // control characters dropped
        {"\xC2\x85x", "x"},  // so is U+0085
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ab\xD0", "ab\xEF\xBF\xBD"},                              // a cut-off sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong slash
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate half
        {"<b>x</b>", "<b>x</b>"},                                  // markup stays
        // Invisible characters that could hide or reorder the rows are dropped.
        {"a\u200Bb\u200Dc\uFEFFd", "abcd"},  // zero-width, joiner, BOM
        {"\u202Egnp.exe\u202C", "gnp.exe"},  // a direction override
        {"x\u2066y\u2069\u200Fz", "xyz"},    // isolates, a direction mark
        {"line\u2028break", "linebreak"},    // a line separator
        {"t\xF3\xA0\x80\x81"
         "ag\u00AD",
         "tag"},                         // a tag character, a soft hyphen
        {"Имя 🙂", "Имя 🙂"},  // visible characters stay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScoreSystem::CleanName(c.In), c.Out) << c.In.substr(0, 40);
    }
    for (const std::string& empty : {std::string(), std::string("\n\t"), std::string("\u200B")}) {
        EXPECT_TRUE(std::regex_match(ScoreSystem::CleanName(empty), std::regex("Guest[0-9]{4}")));
    }
}

// ---- answers a sound server never gives ----

// Answers each page with a row "page N" and holds the answer to page 1 until page 2
// has been answered, so that the answers arrive in the order 2, 1.
class ReorderingServer {
public:
    ReorderingServer() {
        http.Server().Post("/score", [this](const httplib::Request& req, httplib::Response& res) {
            const int page = nlohmann::json::parse(req.body).at("Page").get<int>();
            // Counted on arrival, before page 1 is held back, so a test can see that both requests
            // came in while one is still unanswered.
            ++requests;
            if (page == 1) {
                std::unique_lock lock(mutex);
                // Waiting releases the mutex, which lets the handler for page 2 set the flag from
                // another thread. The flag in the predicate covers a page 2 that was served first,
                // and the ten seconds keep a test from hanging if page 2 is never asked for.
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return pageTwoAnswered; });
                // The flag is set inside the handler for page 2, before its response is written
                // out. This pause gives that response time to leave first.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            res.set_content(Page(page), "application/json");
            if (page == 2) {
                std::lock_guard lock(mutex);
                pageTwoAnswered = true;
                cv.notify_all();
            }
        });
        http.Start();
    }
    static std::string Page(int page) {
        MorvaneScores::RespScores r;
        r.PlayerPlace = 0;
        // Pages above 2 have no rows. Places are zero-based, so the row of page 2 has place 20 and
        // is shown as 21. On page 0 the row's place equals PlayerPlace, yet the test expects it
        // without colour: an equal place alone does not make a row the player's own.
        if (page <= 2) {
            MorvaneScores::Score row;
            row.Place = page * 10;
            row.UserName = "page " + std::to_string(page);
            row.BestScore = 10;
            r.Scores.push_back(row);
        }
        return r.ToJson();
    }
    LocalHttpServer http;
    std::mutex mutex;
    std::condition_variable cv;
    bool pageTwoAnswered = false;
    std::atomic<int> requests{0};
};

TEST_F(Leaderboard, OnlyTheAnswerToTheLatestPageRequestIsShown) {
    ReorderingServer reorder;
    ScoreClient::Host = "127.0.0.1:" + std::to_string(reorder.http.Port());
    Build();
    Open("me");
    ASSERT_EQ(Lines(Names()).at(0), "page 0");
    // Two quick clicks: pages 1 and 2 are asked for at once; 2 is answered first.
    const int before = reorder.requests;
    Do("0 click NextBtn\n2 click NextBtn\n3 quit\n", 0);
    // Both conditions are needed: the count shows that the two clicks each sent a request, and
    // Loading() turns false once the latest one is answered.
    ASSERT_TRUE(PumpUntil([&] { return reorder.requests == before + 2 && !Board().Loading(); }));
    // Let the late answer to page 1 arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // The condition is only a clock, so the scene keeps running for 600 ms, well beyond the 100 ms
    // by which page 1 trails page 2. A late answer that overwrote the board would show up in the
    // checks below.
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; }, 5.0);
    EXPECT_EQ(Board().Page(), 2);
    EXPECT_EQ(Names(), "page 2\n") << "the earlier page's late answer is dropped";
    EXPECT_EQ(Places(), "21\n");
}

TEST_F(Leaderboard, AnEmptyLeaderboardSaysSoAndAsksNoMore) {
    LocalHttpServer empty;
    std::atomic<int> requests{0};
    empty.Server().Post("/score", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(R"({"PlayerPlace":0,"Scores":[]})", "application/json");
    });
    empty.Start();
    ScoreClient::Host = "127.0.0.1:" + std::to_string(empty.Port());
    Build();
    const int atStart = requests;  // the best score posted at scene start
    Open("me");
    EXPECT_EQ(Names(), L("empty_leaderboard"));
    // An answer without rows normally leads back to page 0. On page 0 itself that would repeat
    // without end, and these frames give such a repeat the chance to be counted.
    eng.Step(30);
    EXPECT_EQ(requests, atStart + 1) << "page 0 is not asked for again on its own";
}

// ---- the dialog itself ----

TEST_F(Leaderboard, TheDialogCallsOnlyTheLatestCallbackStartsEmptyAndKeepsItsCallback) {
    Build();
    InputUI* dialog = g.Ui->ScoreSystem->InputUI.Get();
    ASSERT_NE(dialog, nullptr);
    std::vector<std::string> first;
    std::vector<std::string> second;
    dialog->Show([&](const std::string& t) { first.push_back(t); });
    eng.Step(30);
    Do("0 click NameInput\n1 text abc\n2 quit\n");
    // Shown again without a confirm in between: this replaces the first callback and discards the
    // typed "abc".
    dialog->Show([&](const std::string& t) { second.push_back(t); });
    eng.Step(30);
    auto* field = eng.GetScene().Find("NameInput")->GetComponent<ui::InputField>();
    EXPECT_EQ(field->Text(), "") << "the field starts empty each time";
    Do("0 click NameInput\n1 text xyz\n2 click SendBtn\n3 quit\n");
    EXPECT_FALSE(dialog->IsShown());
    dialog->SendClick();  // a second confirm calls the kept callback again
    EXPECT_TRUE(first.empty());
    // Two entries because the field still holds its text after the dialog has closed, so the
    // second confirm passes on the same "xyz".
    EXPECT_EQ(second, (std::vector<std::string>{"xyz", "xyz"}));
}

}  // namespace
