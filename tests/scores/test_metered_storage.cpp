// The storage wrapper of the score metrics: failures are counted by kind on both the
// blocking and the asynchronous path, and answers pass through unchanged.

#include <gtest/gtest.h>

#include "ScoreMetrics.h"
#include "StorageCircuit.h"
#include "support/PrometheusText.h"

using namespace scores_server;

namespace {

// A storage whose next answer is chosen by the test.
class ScriptedStorage : public IScoreStorage {
public:
    enum class Next { Answer, Unavailable, Refused, Failed };
    // Stays in force until the test changes it, so one setting answers any number of calls.
    Next Then = Next::Answer;

    SubmitResult Submit(const Submission&) override {
        switch (Then) {
            case Next::Unavailable:
                throw StorageUnavailable("gone");
            case Next::Refused:
                throw CircuitOpen("storage unavailable");
            case Next::Failed:
                throw StorageError("broken");
            case Next::Answer:
                break;
        }
        SubmitResult r;
        r.PlayerPlace = 7;
        return r;
    }
    bool Healthy() override { return true; }
    std::int64_t Players() override { return 3; }
    std::string Describe() const override { return "scripted"; }
};

double Errors(const std::string& page, const char* kind) {
    // A missing series reads as -1, which cannot be mistaken for a counter that stands at 0.
    return promtest::Value(page,
                           std::string("throng_scores_storage_errors_total{kind=\"") + kind + "\"}")
        .value_or(-1.0);
}

}  // namespace

TEST(MeteredStorage, CountsFailuresByKindOnBothPaths) {
    ScriptedStorage inner;
    ScoreMetrics metrics;
    MeteredStorage metered(inner, metrics);
    const Submission s{};

    EXPECT_EQ(metered.Submit(s).PlayerPlace, 7);
    using Next = ScriptedStorage::Next;
    struct Case {
        Next Then;
        bool Async;
    };
    // Two of the four cases are Unavailable, one on each path, so the page must end with 2, 1 and
    // 1. Refused runs on the blocking path and Failed on the asynchronous one.
    for (const Case c : {Case{Next::Unavailable, false}, Case{Next::Unavailable, true},
                         Case{Next::Refused, false}, Case{Next::Failed, true}}) {
        inner.Then = c.Then;
        if (c.Async) {
            bool called = false;
            metered.SubmitAsync(s, [&](SubmitResult, std::exception_ptr error) {
                called = true;
                EXPECT_TRUE(error != nullptr);
            });
            // The callback has to have run before SubmitAsync returns; it writes to a local by
            // reference.
            EXPECT_TRUE(called);
        } else {
            // StorageError is the common base here: the blocking cases throw StorageUnavailable
            // and CircuitOpen, and both must match it.
            EXPECT_THROW(metered.Submit(s), StorageError);
        }
    }
    inner.Then = Next::Answer;
    // A place the scripted answer does not give, so a callback that never ran fails the check
    // below.
    std::int64_t place = -1;
    metered.SubmitAsync(s, [&](SubmitResult r, std::exception_ptr error) {
        EXPECT_FALSE(error);
        place = r.PlayerPlace;
    });
    EXPECT_EQ(place, 7);

    // The player count on the page has to be the 3 of ScriptedStorage, passed on by the wrapper.
    const std::string page = metrics.Page(metered);
    EXPECT_EQ(Errors(page, "unavailable"), 2.0);
    EXPECT_EQ(Errors(page, "refused_while_down"), 1.0);
    EXPECT_EQ(Errors(page, "failed"), 1.0);
    EXPECT_EQ(promtest::Value(page, "throng_scores_players"), 3.0);
    EXPECT_EQ(metered.SubmitsWithoutBlocking(), inner.SubmitsWithoutBlocking());
}

// Submissions handed over together: each failure counted once, each answer to its own.
TEST(MeteredStorage, CountsTheFailuresOfSubmissionsHandedOverTogether) {
    // Fails every other submission, in the order it is given them.
    class Alternating : public ScriptedStorage {
    public:
        SubmitResult Submit(const Submission& s) override {
            Then = (++_calls % 2 == 0) ? Next::Failed : Next::Answer;
            return ScriptedStorage::Submit(s);
        }

    private:
        int _calls = 0;
    } inner;
    ScoreMetrics metrics;
    MeteredStorage metered(inner, metrics);
    std::vector<int> answers;  // 1: answered, 0: failed, per submission
    std::vector<IScoreStorage::Pending> many;
    for (int i = 0; i < 5; ++i) {
        answers.push_back(-1);
        many.push_back({Submission{}, [&answers, i](SubmitResult r, std::exception_ptr error) {
                            answers[static_cast<std::size_t>(i)] =
                                error ? 0 : (r.PlayerPlace == 7 ? 1 : -2);
                        }});
    }
    metered.SubmitManyAsync(std::move(many));
    EXPECT_EQ(answers, (std::vector<int>{1, 0, 1, 0, 1}));
    EXPECT_EQ(Errors(metrics.Page(metered), "failed"), 2.0);
}
