// A script path that names something other than a regular file is refused at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "TempDir.h"
#include "ui/ScriptRunner.h"

TEST(ScriptFile, AFifoOrADeviceIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.File("run.script");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        auto done = std::async(std::launch::async, [path]() -> std::string {
            try {
                Script::Load(path);
            } catch (const ScriptError& e) {
                return e.what();
            }
            return "";
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": still reading after 10 s";
            std::abort();  // the reading thread cannot be stopped
        }
        EXPECT_EQ(done.get(), path + ": cannot be read (not a regular file)");
    }
}
