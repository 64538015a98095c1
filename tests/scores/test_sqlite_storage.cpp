// SqliteStorage on a real file: submissions handed over together share one commit, and
// each gets the answer it would have had alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../TempDir.h"
#include "ScoreRequest.h"
#include "SqliteStorage.h"

using namespace scores_server;

namespace {

Submission Player(int id, const std::string& name, double best, int page = 0) {
    Submission s;
    s.User = HashUserId("00000000-0000-4000-8000-" + std::to_string(100000000000 + id));
    s.Name = name;
    s.BestScore = best;
    s.Page = page;
    return s;
}

struct Got {
    bool Called = false;
    bool Failed = false;
    SubmitResult Result;
};

// Submits `many` in one hand-over; the answers, in the same order.
std::vector<Got> SubmitTogether(IScoreStorage& storage, const std::vector<Submission>& many) {
    std::vector<Got> got(many.size());
    std::vector<IScoreStorage::Pending> pending;
    for (std::size_t i = 0; i < many.size(); ++i) {
        pending.push_back({many[i], [&got, i](SubmitResult r, std::exception_ptr error) {
                               got[i].Called = true;
                               got[i].Failed = error != nullptr;
                               got[i].Result = std::move(r);
                           }});
    }
    storage.SubmitManyAsync(std::move(pending));
    return got;
}

struct RowText {
    std::int64_t Place;
    std::string Name;
    double Best;
    bool IsPlayer;
    bool operator==(const RowText&) const = default;
};

std::vector<RowText> Rows(const SubmitResult& r) {
    std::vector<RowText> out;
    for (const PageRow& row : r.Rows) {
        out.push_back({row.Place, row.Name, row.Best, row.IsPlayer});
    }
    return out;
}

}  // namespace

TEST(SqliteStorageBatch, SubmissionsHandedOverTogetherShareOneCommit) {
    TempDir dir;
    SqliteStorage storage(dir.File("scores.db"));
    storage.Submit(Player(1, "one", 50));
    const std::uint64_t before = storage.Commits();

    const std::vector<Got> got = SubmitTogether(storage, {
                                                             Player(2, "two", 70),
                                                             Player(3, "three", 60),
                                                             Player(1, "one", 10),  // no change
                                                             Player(4, "four", 80),
                                                         });
    EXPECT_EQ(storage.Commits(), before + 1);
    for (const Got& g : got) {
        ASSERT_TRUE(g.Called);
        EXPECT_FALSE(g.Failed);
    }
    // Each written one is answered once its row is committed, and sees the whole batch;
    // the one that changes nothing is answered at once, from what was committed before.
    const std::vector<RowText> board = {{0, "four", 80, false},
                                        {1, "two", 70, false},
                                        {2, "three", 60, false},
                                        {3, "one", 50, false}};
    const std::vector<std::int64_t> places = {1, 2, -1, 0};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        if (places[i] < 0) {
            EXPECT_EQ(got[i].Result.PlayerPlace, 0);
            EXPECT_EQ(Rows(got[i].Result), (std::vector<RowText>{{0, "one", 50, true}}));
            continue;
        }
        std::vector<RowText> expected = board;
        expected[static_cast<std::size_t>(places[i])].IsPlayer = true;
        EXPECT_EQ(got[i].Result.PlayerPlace, places[i]);
        EXPECT_EQ(Rows(got[i].Result), expected);
    }
}

TEST(SqliteStorageBatch, APlayerTwiceInOneBatchIsAnsweredAsIfOneAfterTheOther) {
    struct Case {
        const char* What;
        std::vector<Submission> Batch;
        double Best;       // the player's best once both are in
        std::string Name;  // and its name
    };
    const std::vector<Case> cases = {
        {"raised, then lower", {Player(7, "a", 40), Player(7, "b", 30)}, 40, "b"},
        {"raised twice", {Player(7, "a", 40), Player(7, "a", 90)}, 90, "a"},
        {"renamed only, then raised", {Player(7, "c", 1), Player(7, "c", 45)}, 45, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TempDir dir;
        const std::string path = dir.File("scores.db");
        {
            SqliteStorage storage(path);
            storage.Submit(Player(7, "old", 20));
            storage.Submit(Player(8, "other", 35));
            const std::vector<Got> got = SubmitTogether(storage, c.Batch);
            ASSERT_TRUE(got[0].Called && got[1].Called);
            ASSERT_FALSE(got[0].Failed || got[1].Failed);
            const std::vector<RowText> rows = Rows(got[1].Result);
            const std::vector<RowText> expected =
                c.Best > 35
                    ? std::vector<RowText>{{0, c.Name, c.Best, true}, {1, "other", 35, false}}
                    : std::vector<RowText>{{0, "other", 35, false}, {1, c.Name, c.Best, true}};
            EXPECT_EQ(rows, expected);
        }
        // And that is what the file keeps.
        SqliteStorage reopened(path);
        const SubmitResult after = reopened.Submit(Player(9, "reader", 0));
        ASSERT_GE(after.Rows.size(), 2u);
        const auto& own = after.Rows[c.Best > 35 ? 0 : 1];
        EXPECT_EQ(own.Name, c.Name);
        EXPECT_EQ(own.Best, c.Best);
    }
}

// What the files hold once the answers are out, as a kill -9 would leave them: copied
// while the storage still has them open, and opened again from the copy.
TEST(SqliteStorageBatch, AnsweredRowsAreInTheFilesBeforeTheAnswer) {
    // One row; a few; more than the log's writes hold at once (a megabyte of pages).
    for (const int rows : {1, 7, 20000}) {
        SCOPED_TRACE(rows);
        TempDir dir;
        const std::string path = dir.File("scores.db");
        SqliteStorage storage(path);
        storage.Submit(Player(0, "first", 1));
        std::vector<Submission> batch;
        for (int i = 1; i <= rows; ++i) {
            batch.push_back(Player(i, "p" + std::to_string(i), 1000.0 + i));
        }
        const std::vector<Got> got = SubmitTogether(storage, batch);
        for (const Got& g : got) {
            ASSERT_TRUE(g.Called && !g.Failed);
        }
        EXPECT_EQ(got.back().Result.PlayerPlace, 0);

        TempDir copy;
        for (const char* suffix : {"", "-wal"}) {
            std::filesystem::copy_file(path + suffix, copy.File("scores.db") + suffix);
        }
        SqliteStorage reopened(copy.File("scores.db"));
        EXPECT_EQ(reopened.Players(), rows + 1);
        const SubmitResult top = reopened.Submit(Player(0, "first", 0));
        ASSERT_FALSE(top.Rows.empty());
        EXPECT_EQ(top.Rows[0].Name, "p" + std::to_string(rows));
        EXPECT_EQ(top.Rows[0].Best, 1000.0 + rows);
        EXPECT_EQ(top.PlayerPlace, rows);
    }
}
