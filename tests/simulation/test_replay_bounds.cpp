// What a replay file may cost before it is refused: files made by hand to break one
// bound each, and files that are not files at all (a FIFO, a device).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "ReplayBytes.h"
#include "TempDir.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/core/RegularFile.h"
#include "engine/platform/AssetsDir.h"
#include "simulation/GameDataLoader.h"
#include "simulation/Replay.h"
#include "simulation/UnitPosition.h"

using namespace sim;
namespace rb = replay_bytes;

namespace {

std::string RefusalOf(const std::vector<unsigned char>& file) {
    try {
        ReplayFile::Parse(file, "x.replay");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

struct BoundCase {
    const char* Name;
    std::function<std::vector<unsigned char>()> Make;
    const char* Refusal;  // a part of the message
};

std::vector<unsigned char> OneBlock(const std::function<void(std::vector<unsigned char>&)>& fill) {
    std::vector<unsigned char> file = rb::Header(1);
    std::vector<unsigned char> raw;
    fill(raw);
    rb::Block(file, raw);
    return file;
}

}  // namespace

TEST(ReplayBounds, EachBoundRefusesItsFileWithTheReason) {
    const BoundCase cases[] = {
        // 16 KB that inflates to 16 MB of ticks: once 2.4 GB of records.
        {"a block of 16 MB", [] { return OneBlock([](auto& raw) { raw.assign(16u << 20, 0); }); },
         "damaged (size)"},
        {"61 ticks in one block",
         [] {
             return OneBlock([](auto& raw) {
                 for (int i = 0; i < 61; ++i) {
                     rb::Tick(raw);
                 }
             });
         },
         "more than 60 ticks"},
        {"more ticks than two hours",
         [] {
             std::vector<unsigned char> file = rb::Header(1);
             std::vector<unsigned char> raw;
             for (int i = 0; i < ReplayWriter::TicksPerBlock; ++i) {
                 rb::Tick(raw);
             }
             for (int b = 0; b <= ReplayFile::MaxTicks / ReplayWriter::TicksPerBlock; ++b) {
                 rb::Block(file, raw);
             }
             return file;
         },
         "too long"},
        // 100,000 continues in 208 bytes: once 1.4 GB and minutes of work. In one block
        // they break the block's size; in blocks of 10,000, the rule of continues.
        {"100,000 continues in one block",
         [] { return OneBlock([](auto& raw) { raw.assign(100000, 1); }); }, "damaged (size)"},
        {"100,000 continues in ten blocks",
         [] {
             std::vector<unsigned char> file = rb::Header(1);
             for (int b = 0; b < 10; ++b) {
                 rb::Block(file, std::vector<unsigned char>(10000, 1));
             }
             return file;
         },
         "a continue without a tick before it"},
        {"two continues after one tick",
         [] {
             return OneBlock([](auto& raw) {
                 rb::Tick(raw);
                 rb::Continue(raw);
                 rb::Continue(raw);
             });
         },
         "a continue without a tick before it"},
        {"two checkpoints before one tick",
         [] {
             return OneBlock([](auto& raw) {
                 rb::Checkpoint(raw);
                 rb::Checkpoint(raw);
                 rb::Tick(raw);
             });
         },
         "two checkpoints"},
        {"a tick after the end",
         [] {
             return OneBlock([](auto& raw) {
                 rb::Tick(raw);
                 rb::End(raw);
                 rb::Tick(raw);
             });
         },
         "after the end"},
        {"an empty block",
         [] {
             std::vector<unsigned char> file = rb::Header(1);
             rb::Block(file, {});
             return file;
         },
         "damaged (size)"},
        {"a file over the cap",
         [] {
             std::vector<unsigned char> file = rb::Header(1);
             file.resize(ReplayFile::MaxFileBytes + 1);
             return file;
         },
         "too large"},
    };
    for (const BoundCase& c : cases) {
        const std::string refusal = RefusalOf(c.Make());
        EXPECT_NE(refusal.find(c.Refusal), std::string::npos)
            << c.Name << ": refused with \"" << refusal << "\"";
    }
}

TEST(ReplayBounds, WhatTheWriterMakesIsWithinTheBounds) {
    // A tick, one continue after a lost game's ticks, checkpoints once a block, an end.
    const std::vector<unsigned char> file = OneBlock([](auto& raw) {
        rb::Checkpoint(raw);
        rb::Tick(raw);
        rb::Tick(raw);
        rb::Continue(raw);
        rb::Checkpoint(raw);
        rb::Tick(raw);
        rb::End(raw);
    });
    const ReplayFile r = ReplayFile::Parse(file, "ok.replay");
    EXPECT_EQ(r.Ticks, 3);
    EXPECT_EQ(r.Records.size(), 7u);
    EXPECT_TRUE(r.EndRecord.has_value());
}

TEST(ReplayBounds, AContinueOfAGameThatIsNotLostStopsThePlay) {
    UnitPosition::WaitReady();
    const GameData data = LoadGameData(engine::GameDataPath());
    std::vector<unsigned char> file = rb::Header(GameDataFingerprint(data));
    std::vector<unsigned char> raw;
    // Ticks with the stick at rest and a view range of 0 would never lose the squad in
    // three ticks: the continue comes while the squad stands.
    for (int i = 0; i < 3; ++i) {
        rb::Tick(raw);
    }
    rb::Continue(raw);
    rb::Tick(raw);
    rb::Block(file, raw);
    const ReplayFile replay = ReplayFile::Parse(file, "standing.replay");
    engine::HeadlessEngine eng;
    try {
        PlayReplay(eng.GetEngine(), data, replay);
        FAIL() << "a continue of a standing squad was played";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("continues a game that is not lost"),
                  std::string::npos)
            << e.what();
    }
}

// Read with a deadline: a reader that blocks fails the test instead of hanging it.
std::string ReadRefusal(const std::string& path) {
    auto done = std::async(std::launch::async, [path]() -> std::string {
        try {
            ReplayFile::Read(path);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << path << ": still reading after 10 s";
        std::abort();  // the reading thread cannot be stopped
    }
    return done.get();
}

TEST(ReplayBounds, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::string fifo = dir.File("fifo.replay");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir.File("big.replay");
    {
        std::ofstream f(big, std::ios::binary);
        f << std::string(ReplayFile::MaxFileBytes + 1, 'x');
    }
    const struct {
        std::string Path;
        const char* Refusal;
    } cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.Path().string(), "a folder"},
        {dir.File("none.replay"), "no such file"},
        {big, "larger than"},
    };
    for (const auto& c : cases) {
        const std::string refusal = ReadRefusal(c.Path);
        EXPECT_NE(refusal.find(c.Refusal), std::string::npos)
            << c.Path << ": refused with \"" << refusal << "\"";
    }
}

TEST(RegularFile, ReadsAWholeFileAndRefusesOneThatGrewPastTheCap) {
    TempDir dir;
    const std::string path = dir.File("a.txt");
    {
        std::ofstream f(path, std::ios::binary);
        f << "12345";
    }
    EXPECT_EQ(engine::ReadRegularFile(path, 5), "12345");
    try {
        engine::ReadRegularFile(path, 4);
        FAIL() << "a file over the cap was read";
    } catch (const engine::FileReadError& e) {
        EXPECT_EQ(e.Reason(), "larger than 4 bytes");
    }
}
