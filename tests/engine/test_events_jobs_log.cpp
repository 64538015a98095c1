#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/Event.h"
#include "engine/core/Jobs.h"
#include "engine/core/Log.h"

using namespace engine;

TEST(Events, RaiseWithNoHandlersDoesNothing) {
    Event<int> e;
    EXPECT_FALSE(e.HasHandlers());
    e.Raise(1);
}

TEST(Events, HandlersRunInOrderAndUnsubscribe) {
    Event<int> e;
    std::vector<int> seen;
    const auto a = e.Subscribe([&](int v) { seen.push_back(v); });
    e.Subscribe([&](int v) { seen.push_back(v * 10); });
    e.Raise(2);
    e.Unsubscribe(a);
    e.Raise(3);
    EXPECT_EQ(seen, (std::vector<int>{2, 20, 30}));
}

TEST(Events, ChangingHandlersWhileRaising) {
    Event<> e;
    std::vector<std::string> seen;
    // Declared before the first handler, which captures it by reference: the real handle is
    // assigned only after that handler has been subscribed.
    EventHandle second = 0;
    e.Subscribe([&] {
        seen.push_back("first");
        e.Unsubscribe(second);  // removed before it runs: not called
        e.Subscribe([&] { seen.push_back("added"); });
    });
    second = e.Subscribe([&] { seen.push_back("second"); });
    // This raise drops "second" before its turn, and the handler added meanwhile has to wait for
    // the next raise, so "first" is alone. The next raise runs "first" again, which unsubscribes
    // an already removed handle and adds one more handler.
    e.Raise();
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    seen.clear();
    e.Raise();
    EXPECT_EQ(seen.front(), "first");
    EXPECT_EQ(seen.back(), "added");
}

TEST(Jobs, CompleteWaitsAndPollingSeesCompletion) {
    JobSystem pool(2);
    std::atomic<int> value{0};
    JobHandle h = pool.Schedule([&] {
        // The sleep makes it likely that the job is still running when Complete is called, so the
        // checks below depend on Complete blocking.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = 42;
    });
    h.Complete();
    EXPECT_TRUE(h.IsCompleted());
    EXPECT_EQ(value.load(), 42);
    // A default handle has no job behind it and reads as completed, so polling it cannot wait
    // forever.
    EXPECT_TRUE(JobHandle().IsCompleted());
}

TEST(Jobs, ManyJobsAllRunAndErrorsAreLogged) {
    LogCapture log;
    JobSystem pool(3);
    std::atomic<int> count{0};
    std::vector<JobHandle> handles;
    for (int i = 0; i < 200; ++i) {
        handles.push_back(pool.Schedule([&] { ++count; }));
    }
    // The exception is thrown inside a job. It has to end up as a log line, while Complete on this
    // handle still returns normally.
    handles.push_back(pool.Schedule([] { throw std::runtime_error("bad job"); }));
    for (auto& h : handles) {
        h.Complete();
    }
    EXPECT_EQ(count.load(), 200);
    EXPECT_TRUE(log.Contains("Job error: bad job"));
}

// A pool without workers (the browser build's) never leaves work waiting: the engine
// runs a frame's budget of the queue, Complete runs the piece asked for at once.
TEST(Jobs, WithoutWorkersQueuedWorkRunsInBudgetedSlicesOrWhenCompleted) {
    JobSystem pool(4, /*inlineOnly=*/true);
    EXPECT_EQ(pool.WorkerCount(), 0u);
    std::vector<int> order;
    std::vector<JobHandle> handles;
    for (int i = 0; i < 5; ++i) {
        handles.push_back(pool.Schedule([&order, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            order.push_back(i);
        }));
    }
    EXPECT_FALSE(handles[0].IsCompleted());
    EXPECT_EQ(pool.RunQueued(0.0), 1);  // at least one piece, even with no budget left
    EXPECT_TRUE(handles[0].IsCompleted());
    EXPECT_FALSE(handles[1].IsCompleted());
    handles[3].Complete();  // runs here, out of turn
    EXPECT_EQ(order, (std::vector<int>{0, 3}));
    EXPECT_EQ(pool.QueuedCount(), 3u);
    EXPECT_EQ(pool.RunQueued(0.0), 1);
    EXPECT_EQ(pool.RunQueued(10.0), 2);
    EXPECT_EQ(pool.RunQueued(10.0), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 3, 1, 2, 4}));
    for (const JobHandle& h : handles) {
        EXPECT_TRUE(h.IsCompleted());
    }
}

TEST(Jobs, RunTaskOnTheSharedPool) {
    std::atomic<bool> ran{false};
    JobHandle h = RunTask([&] { ran = true; });
    h.Complete();
    EXPECT_TRUE(ran.load());
}

TEST(Log, CaptureSeesFormattedLines) {
    LogCapture log;
    Log::Info("Created room: {0}", 1234);
    Log::Error("ShowAd error");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "Created room: 1234");
    EXPECT_EQ(lines[0].Level, LogLevel::Info);
    EXPECT_EQ(lines[1].Level, LogLevel::Error);
    EXPECT_TRUE(log.ContainsSubstring("room"));
}

#include <regex>
#include <set>

#include "engine/core/Preferences.h"

TEST(Preferences, MemoryStoreTypedValues) {
    MemoryPreferenceStore store;
    EXPECT_EQ(store.GetInt("_sound", 1), 1);
    store.SetInt("_sound", 0);
    store.SetFloat("_bestScore", 12.5f);
    store.SetString("_userName", "Ann");
    EXPECT_EQ(store.GetInt("_sound", 1), 0);
    EXPECT_FLOAT_EQ(store.GetFloat("_bestScore", 0), 12.5f);
    EXPECT_EQ(store.GetString("_userName", ""), "Ann");
    EXPECT_EQ(store.GetInt("_userName", 5), 5);  // wrong type reads the default
    store.DeleteKey("_sound");
    EXPECT_FALSE(store.HasKey("_sound"));
}

TEST(Guid, Version4TextAndUnique) {
    // The fixed 4 is the version digit and [89ab] the variant. The 32 hex digits and four hyphens
    // make up the 36 characters checked below.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string g = NewGuid();
        EXPECT_EQ(g.size(), 36u);
        EXPECT_TRUE(std::regex_match(g, form)) << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
}
