/*
 * Runs small /bin/sh scripts as real child processes and checks how their end, output and signals
 * are reported. Each test logs into a fresh temporary directory, then waits for text, a port or
 * the exit. Statuses follow the shell: the exit code itself, or 128 plus the signal number for a
 * child that a signal killed.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "process/ChildProcess.h"

using childproc::ChildProcess;

namespace {

TEST(ChildProcess, ExitStatusesAsAShellGivesThem) {
    struct Case {
        const char* Script;
        int Signal;  // sent once it runs; 0 none
        int Status;
    };
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 0, 3},
        {"kill -KILL $$", 0, 128 + SIGKILL},
        {"sleep 30", SIGTERM, 128 + SIGTERM},
        {"trap 'exit 7' USR1; echo ready; while :; do sleep 0.01; done", SIGUSR1, 7},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ChildProcess child({"/bin/sh", "-c", c.Script}, dir.Path() / "out.log");
        if (c.Signal != 0) {
            // SIGUSR1 kills a shell that has no trap for it, which would give 128 + SIGUSR1
            // instead of 7. The script echoes "ready" after setting the trap, so waiting for that
            // word closes the race.
            if (std::string(c.Script).find("ready") != std::string::npos) {
                ASSERT_TRUE(child.WaitForOutput("ready", 10.0)) << c.Script;
            }
            // A wait that runs out returns -1 and leaves the child alone, so the later Wait still
            // gets the real status.
            EXPECT_EQ(child.Wait(0.05), -1) << c.Script << ": still running";
            child.Signal(c.Signal);
        }
        EXPECT_EQ(child.Wait(10.0), c.Status) << c.Script;
        EXPECT_TRUE(child.Exited());
    }
}

TEST(ChildProcess, OutputAndTheListeningLine) {
    TempDir dir;
    ChildProcess child({"/bin/sh", "-c",
                        "echo starting; echo oops >&2; sleep 0.1; "
                        "echo 'Listening on 127.0.0.1:4321 (max rooms 5)'; sleep 30"},
                       dir.Path() / "out.log");
    EXPECT_EQ(child.WaitForListeningPort(10.0), 4321);
    const std::string out = child.Output();
    EXPECT_NE(out.find("starting"), std::string::npos);
    EXPECT_NE(out.find("oops"), std::string::npos);  // stderr in the same file
    // The result is the first capture group, "5", not the whole matched text.
    EXPECT_EQ(child.WaitForMatch(std::regex("max rooms ([0-9]+)"), 1.0), "5");
    EXPECT_EQ(child.Stop(), 128 + SIGTERM);
}

TEST(ChildProcess, AnEndBeforeTheLineIsNoWaitForTheDeadline) {
    TempDir dir;
    ChildProcess child({"/bin/sh", "-c", "echo 'bind failed'; exit 1"}, dir.Path() / "out.log");
    // The child ends without naming a port, which gives 0. The long limits here are never meant to
    // be used up.
    EXPECT_EQ(child.WaitForListeningPort(60.0), 0);
    EXPECT_FALSE(child.WaitForOutput("Listening", 60.0));
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_NE(child.Output().find("bind failed"), std::string::npos);
}

TEST(ChildProcess, TheDestructorStopsARunningChild) {
    for (const auto stopBy : {ChildProcess::StopBy::Terminate, ChildProcess::StopBy::Kill}) {
        TempDir dir;
        pid_t pid = 0;
        {
            // Ignores SIGTERM for a moment: Terminate waits for it, Kill does not.
            ChildProcess child({"/bin/sh", "-c",
                                "trap 'sleep 0.2; exit 0' TERM; echo up; "
                                "while :; do sleep 0.01; done"},
                               dir.Path() / "out.log", stopBy);
            ASSERT_TRUE(child.WaitForOutput("up", 10.0));
            pid = child.Pid();
        }
        // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists,
        // so a failing kill shows that the child was reaped, not just ended.
        EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
    }
}

TEST(ChildProcess, AProgramThatCannotRunEndsWith127) {
    TempDir dir;
    ChildProcess child({"/nonexistent/program"}, dir.Path() / "out.log");
    EXPECT_EQ(child.Wait(10.0), 127);
    // A log that cannot be opened throws from the constructor, while a program that cannot run
    // shows only in the status.
    EXPECT_THROW(ChildProcess({"/bin/true"}, dir.Path() / "no-such-dir" / "out.log"),
                 std::runtime_error);
}

}  // namespace
