// The one way tests start programs: output collected, environments as asked, a child that
// ignores SIGTERM still ends, and a child outlives neither the thread that started it nor,
// through that, a test that crashes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

using testsupport::ChildOutput;
using testsupport::ChildRun;

// Each script runs in a shell, and status, output and error text must all match. A child ended by
// a signal is reported as 128 plus its number, so SIGKILL gives 137.
TEST(RunChild, CollectsBothOutputsAndTheExitStatusOrSignal) {
    struct Case {
        std::string script;
        int status;
        std::string out;
        std::string err;
    };
    // The 200000 bytes are more than a Linux pipe holds by default (64 KiB). That case ends only
    // if the output is drained while the child still runs.
    const std::vector<Case> cases = {
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"head -c 200000 /dev/zero | tr '\\0' x", 0, std::string(200000, 'x'), ""},
        {"kill -9 $$", 128 + SIGKILL, "", ""},
        {"read line; echo \"[$line]\"", 0, "[]\n", ""},  // stdin is /dev/null
    };
    for (const Case& c : cases) {
        const ChildRun r = testsupport::RunChild({"/bin/sh", "-c", c.script},
                                                 testsupport::EnvironmentWith({}));
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
    // No shell is involved here, so the 127 that shells use for a missing command has to come from
    // RunChild itself.
    EXPECT_EQ(testsupport::RunChild({"/no/such/program"}, {}).status, 127);
}

TEST(RunChild, TheEnvironmentIsExactlyTheOneGiven) {
    setenv("LV_CHILD_TEST_KEPT", "kept", 1);
    setenv("LV_CHILD_TEST_GONE", "gone", 1);
    const std::vector<std::string> env = testsupport::EnvironmentWith(
        {{"LV_CHILD_TEST_GONE", ""}, {"LV_CHILD_TEST_NEW", "new"}, {"LV_CHILD_TEST_KEPT", "set"}});
    // The form with "-unset" prints that word only for a variable that does not exist. A variable
    // that is present but empty would print nothing and fail the comparison.
    const ChildRun r = testsupport::RunChild(
        {"/bin/sh", "-c",
         "echo \"${LV_CHILD_TEST_KEPT}|${LV_CHILD_TEST_GONE-unset}|${LV_CHILD_TEST_NEW}\""},
        env);
    EXPECT_EQ(r.out, "set|unset|new\n");
    // An empty list must mean an empty environment, not the parent's: HOME would show if it were
    // inherited.
    const ChildRun bare = testsupport::RunChild({"/bin/sh", "-c", "echo \"${HOME-none}\""}, {});
    EXPECT_EQ(bare.out, "none\n");
    // setenv changed this test program's own environment, which later tests share.
    unsetenv("LV_CHILD_TEST_KEPT");
    unsetenv("LV_CHILD_TEST_GONE");
}

TEST(StopChild, SigtermFirstThenSigkillAfterTheGrace) {
    ChildOutput output;
    const pid_t polite = testsupport::SpawnChild({"/bin/sleep", "30"}, {}, output);
    ASSERT_GT(polite, 0);
    int status = testsupport::StopChild(polite, 5000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The next SpawnChild fills the same struct, so these descriptors must be closed before they
    // are overwritten.
    close(output.stdoutFd);
    close(output.stderrFd);

    // Ignored signals stay ignored across exec: this sleep does not hear SIGTERM.
    const pid_t deaf = testsupport::SpawnChild(
        {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 30"}, {}, output);
    ASSERT_GT(deaf, 0);
    char ready[6] = {};
    // Waits for the six bytes of "ready" and its newline. A SIGTERM sent before the trap is in
    // place would end the shell and the test would see the wrong signal.
    ASSERT_EQ(read(output.stdoutFd, ready, sizeof ready), 6) << "the trap was not set";
    // The 200 ms grace is far below the 30 s sleep, so the child cannot have ended by itself.
    status = testsupport::StopChild(deaf, 200);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    close(output.stdoutFd);
    close(output.stderrFd);
}

TEST(SpawnChild, AChildDiesWithTheThreadThatStartedIt) {
    // A crashed or killed test takes its children with it by the same parent-death signal.
    pid_t pid = -1;
    // Linux sends the parent-death signal when the creating thread ends, not the whole process, so
    // a short-lived thread is enough to show it.
    std::thread starter([&] {
        ChildOutput output;
        pid = testsupport::SpawnChild({"/bin/sh", "-c", "echo ready; exec sleep 30"}, {}, output);
        // The child has set its death signal once it runs the shell; the thread ends after.
        char ready[6] = {};
        // A child that never got as far as "ready" is turned into pid -1, which the main thread's
        // assertion then reports.
        if (pid > 0 && read(output.stdoutFd, ready, sizeof ready) != 6) pid = -1;
        close(output.stdoutFd);
        close(output.stderrFd);
    });
    // After the join the starter is gone and its write to pid can be read without a race.
    starter.join();
    ASSERT_GT(pid, 0);
    int status = 0;
    // Ten seconds is less than the child's sleep, so a normal end cannot pass for the signal.
    ASSERT_TRUE(testsupport::WaitChild(pid, 10000, &status)) << "the child outlived its starter";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(SpawnChild, OutputsGoToFilesWhenAsked) {
    test_files::TempDir dir;
    ChildOutput output;
    // The error file comes before the output file in the arguments.
    const pid_t pid = testsupport::SpawnChild({"/bin/sh", "-c", "echo o; echo e >&2"}, {}, output,
                                              dir.File("err"), dir.File("out"));
    ASSERT_GT(pid, 0);
    // With files in place of pipes there is no descriptor to read or to close.
    EXPECT_EQ(output.stdoutFd, -1);
    EXPECT_EQ(output.stderrFd, -1);
    int status = 0;
    ASSERT_TRUE(testsupport::WaitChild(pid, 10000, &status));
    EXPECT_EQ(testsupport::ExitStatus(status), 0);
    // Read only after the child has ended, when both files are complete.
    EXPECT_EQ(test_files::ReadFile(dir.File("out")), "o\n");
    EXPECT_EQ(test_files::ReadFile(dir.File("err")), "e\n");
}

TEST(SimProcess, ComesUpOnItsPortAndLogsEachConnection) {
    devclient_test::SimProcess sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_GT(sim.Port(), 0);
    // /dev/tcp is a redirection of bash, not of the plain shell. The command only connects, and
    // the connection closes as bash exits.
    const ChildRun connect = testsupport::RunChild(
        {"/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(sim.Port())}, {});
    ASSERT_EQ(connect.status, 0) << connect.err;
    // The match stops at the colon because the client's port is picked by the system and differs
    // on each run.
    EXPECT_GE(sim.WaitForLine({"connect", "peer=127.0.0.1:"}, 10000), 0) << sim.AllLines();
}

}  // namespace
