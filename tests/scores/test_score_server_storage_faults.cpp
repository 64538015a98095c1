// throng-scores on SQLite when its file goes away under it and when its disk fills:
// writes are refused with 503 (never acknowledged into a file that is gone, never a
// 500), reads go on, /health and the metrics say why, and a disk that gets space back
// is written again without a restart.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scores/Processes.h"
#include "scores/RawHttp.h"
#include "scores/ScoreHttp.h"
#include "support/PrometheusText.h"

using namespace testproc;
using namespace testhttp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// One request on a raw connection, for the answer's head.
rawhttp::Response Raw(int port, const std::string& request) {
    rawhttp::Connection conn(port);
    conn.Send(request);
    auto answers = conn.ReadResponses(1);
    return answers.empty() ? rawhttp::Response{} : answers[0];
}

std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

double Metric(int port, const std::string& series) {
    const auto page = promtest::Scrape(port);
    const auto v = promtest::Value(page.Text, series);
    EXPECT_TRUE(v.has_value()) << series << "\n" << page.Text;
    return v.value_or(-1.0);
}

enum class Loss { Deleted, DeletedWithItsLog, Replaced, FolderMoved };

struct LossCase {
    const char* Name;
    Loss What;
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.Name;
}

class FileLost : public ::testing::TestWithParam<LossCase> {};

TEST_P(FileLost, WritesAreRefusedReadsGoOnAndItIsSaidOnce) {
    TempDir dir;
    fs::create_directories(dir.Path() / "data");
    const fs::path db = dir.Path() / "data" / "scores.db";
    auto server = std::make_unique<ScoresServer>(
        dir.Path(), std::vector<std::string>{"--db", db.string(), "--rate-limit", "0"});
    const int port = server->Port();
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(Submit(port, i, "p" + std::to_string(i), 10.0 * i).Status, 200);
    }
    switch (GetParam().What) {
        case Loss::Deleted:
            fs::remove(db);
            break;
        case Loss::DeletedWithItsLog:
            for (const char* suffix : {"", "-wal", "-shm"}) {
                fs::remove(db.string() + suffix);
            }
            break;
        case Loss::Replaced: {
            // A copy (an old backup, say) put in its place.
            fs::copy_file(db, dir.Path() / "copy.db");
            fs::rename(dir.Path() / "copy.db", db);
            break;
        }
        case Loss::FolderMoved:
            fs::rename(dir.Path() / "data", dir.Path() / "moved");
            break;
    }
    // Noticed without a write.
    const std::string line = "the database file was deleted or replaced while the server runs";
    ASSERT_TRUE(server->Process().WaitForOutput(line, 5.0)) << server->Process().Output();

    for (int i = 0; i < 30; ++i) {
        const Answer a = Submit(port, 100 + i, "after", 99);
        ASSERT_EQ(a.Status, 503) << a.Body;
        EXPECT_EQ(a.Json().at("error"), "storage cannot write");
    }
    // A raised best is a write too.
    EXPECT_EQ(Submit(port, 1, "p1", 1000).Status, 503);
    // A submission that changes nothing is answered from what was written before.
    const Answer read = Submit(port, 3, "p3", 30);
    ASSERT_EQ(read.Status, 200);
    EXPECT_EQ(read.Json().at("PlayerPlace"), 2);
    EXPECT_EQ(read.Json().at("Scores").size(), 5u);

    const auto health = Raw(port, Get("/health"));
    EXPECT_EQ(health.Status, 503);
    EXPECT_NE(health.Body.find("database file deleted or replaced"), std::string::npos)
        << health.Body;
    EXPECT_EQ(Metric(port, "throng_scores_storage_writable"), 0.0);
    EXPECT_EQ(Metric(port, R"(throng_scores_storage_write_problem{problem="file_lost"})"), 1.0);
    EXPECT_EQ(Metric(port, R"(throng_scores_storage_write_problem{problem="disk_full"})"), 0.0);
    EXPECT_EQ(Metric(port, R"(throng_scores_storage_errors_total{kind="cannot_write"})"), 31.0);
    // Said once, however many writes were refused.
    EXPECT_EQ(CountOf(server->Process().Output(), line), 1u) << server->Process().Output();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, FileLost,
                         ::testing::Values(LossCase{"Deleted", Loss::Deleted},
                                           LossCase{"DeletedWithItsLog", Loss::DeletedWithItsLog},
                                           LossCase{"Replaced", Loss::Replaced},
                                           LossCase{"FolderMoved", Loss::FolderMoved}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.Name);
                         });

// A small tmpfs of the test's own (the test runs as root, as CI does).
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const std::string& size) : _at(at) {
        fs::create_directories(at);
        _mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        _error = _mounted ? "" : std::strerror(errno);
    }
    ~SmallDisk() {
        if (_mounted) {
            ::umount2(_at.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return _mounted; }
    const std::string& Error() const { return _error; }

    // Writes `file` until the disk has no byte left.
    void Fill(const fs::path& file) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::vector<char> block(65536, 'x');
        for (std::size_t size : {std::size_t{65536}, std::size_t{4096}, std::size_t{1}}) {
            while (std::fwrite(block.data(), 1, size, f) == size) {
            }
            std::clearerr(f);
        }
        std::fclose(f);
    }

private:
    fs::path _at;
    bool _mounted = false;
    std::string _error;
};

TEST(DiskFull, WritesAre503WithRetryAfterReadsGoOnAndWritingComesBackWithSpace) {
    TempDir dir;
    SmallDisk disk(dir.Path() / "disk", "4m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Error() << "): needs root";
    }
    const fs::path db = dir.Path() / "disk" / "scores.db";
    const std::vector<std::string> args{"--db", db.string(), "--rate-limit", "0"};
    auto server = std::make_unique<ScoresServer>(dir.Path(), args, "scores-1.log");
    int port = server->Port();
    int answered = 0;  // players answered 200, every one with a best above 0
    for (; answered < 20; ++answered) {
        ASSERT_EQ(Submit(port, answered, "seed", 100 + answered).Status, 200);
    }
    disk.Fill(dir.Path() / "disk" / "filler");

    // New players until the log has no room left to reuse: refused with 503 and a
    // time to come back, never a 500.
    rawhttp::Response refused;
    for (int i = 0; i < 5000 && refused.Status == 0; ++i) {
        const auto a = Raw(port, rawhttp::Post(Body(Guid(answered), "fill", 1 + answered, 0)));
        ASSERT_TRUE(a.Status == 200 || a.Status == 503) << a.Status << " " << a.Body;
        if (a.Status == 200) {
            ++answered;
        } else {
            refused = a;
        }
    }
    ASSERT_EQ(refused.Status, 503) << "the disk never filled";
    EXPECT_NE(refused.Head.find("Retry-After: "), std::string::npos) << refused.Head;
    EXPECT_NE(refused.Body.find("storage cannot write"), std::string::npos);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Submit(port, 5000 + i, "full", 7).Status, 503);
    }
    // Reads go on.
    const Answer read = Submit(port, 0, "seed", 100);
    ASSERT_EQ(read.Status, 200);
    EXPECT_EQ(read.Json().at("PlayerPlace"), answered - 1);
    const auto health = Raw(port, Get("/health"));
    EXPECT_EQ(health.Status, 503);
    EXPECT_NE(health.Body.find("disk full"), std::string::npos) << health.Body;
    EXPECT_NE(health.Head.find("Retry-After: "), std::string::npos) << health.Head;
    EXPECT_EQ(Metric(port, R"(throng_scores_storage_write_problem{problem="disk_full"})"), 1.0);
    EXPECT_EQ(CountOf(server->Process().Output(), "the disk is full"), 1u)
        << server->Process().Output();

    // Space comes back: writing comes back, without a restart, and stays.
    fs::remove(dir.Path() / "disk" / "filler");
    const auto freed = Clock::now();
    int status = 0;
    while (status != 200 && Clock::now() - freed < 10s) {
        status = Submit(port, answered, "back", 1 + answered).Status;
        if (status != 200) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_EQ(status, 200);
    ++answered;
    std::printf("writes answered again %.0f ms after the space was freed\n",
                std::chrono::duration<double, std::milli>(Clock::now() - freed).count());
    for (int i = 0; i < 200; ++i, ++answered) {
        ASSERT_EQ(Submit(port, answered, "back", 1 + answered).Status, 200) << i;
    }
    EXPECT_EQ(Raw(port, Get("/health")).Status, 200);
    EXPECT_EQ(Metric(port, "throng_scores_storage_writable"), 1.0);

    // Every answered best is on disk; no refused one is.
    server.reset();  // killed
    server = std::make_unique<ScoresServer>(dir.Path(), args, "scores-2.log");
    port = server->Port();
    EXPECT_EQ(Submit(port, 9999, "last", 0).Json().at("PlayerPlace"), answered);
}

}  // namespace
