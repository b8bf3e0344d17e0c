// lvctl live with a reader that never reads: it keeps the device's stream (the oldest frames
// dropped with one warning and a count), and a signal or the end of --seconds ends it soon.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/LvctlRun.h"
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"

namespace lvctl_test {
namespace {

using devclient_test::SimProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecret = "s3cret-pass";

// Bytes waiting in the pipe that nobody reads.
int Unread(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

TEST(LvctlStuckReader, ASignalOrTheTimeEndsItWhateverTheReaderDoes) {
    const std::string replay = TempPath("stuck-reader.bin");
    WriteFile(replay, devclient_test::MakeReplayBytes(1 << 20));
    enum class End { Sigint, Sigterm, Seconds };
    const struct {
        const char* name;
        std::vector<std::string> sim;  // after --listen
        std::vector<std::string> args;
        End end;
        bool drops;  // fast enough to fill the view's queue within the wait
    } cases[] = {
        {"private, SIGINT after drops began",
         {"--file", replay, "--bitrate", "24M"},
         {"--format", "private"},
         End::Sigint,
         true},
        {"ts, SIGTERM with the pipe full", {}, {"--format", "ts"}, End::Sigterm, false},
        {"ts, --seconds with the pipe full",
         {},
         {"--format", "ts", "--seconds", "4"},
         End::Seconds,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.sim, {{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}});
        ASSERT_TRUE(sim.Start());
        std::vector<std::string> argv = {LVCTL_PATH, "live", "127.0.0.1", "--port",
                                         std::to_string(sim.Port())};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string errPath = TempPath("stuck-reader.err");
        testsupport::ChildOutput output;
        const auto spawned = Clock::now();
        const pid_t pid = testsupport::SpawnChild(
            argv, testsupport::EnvironmentWith({{"LIVEVIEW_PASSWORD", kSecret}}), output, errPath);
        ASSERT_GT(pid, 0);
        // The smallest pipe there is, so that it is full soon.
        const int pipeSize = fcntl(output.stdoutFd, F_SETPIPE_SZ, 4096);
        ASSERT_GT(pipeSize, 0);
        // The pipe is full and lvctl goes on taking the stream.
        EXPECT_TRUE(
            testsupport::WaitFor([&] { return Unread(output.stdoutFd) >= pipeSize; }, 20000));
        if (c.drops) {
            EXPECT_TRUE(testsupport::WaitFor(
                [&] {
                    return ReadFile(errPath).find("the output is not keeping up") !=
                           std::string::npos;
                },
                20000))
                << ReadFile(errPath);
        }
        auto endAsked = Clock::now();
        if (c.end == End::Sigint) kill(pid, SIGINT);
        if (c.end == End::Sigterm) kill(pid, SIGTERM);
        if (c.end == End::Seconds) endAsked = spawned + std::chrono::seconds(4);
        int status = -1;
        // Ended within a second by design; the wait is loose for a loaded machine.
        const bool ended = testsupport::WaitChild(pid, 15000, &status);
        const double tookS = std::chrono::duration<double>(Clock::now() - endAsked).count();
        if (!ended) testsupport::StopChild(pid, 0);
        ASSERT_TRUE(ended) << ReadFile(errPath);
        EXPECT_LT(tookS, 3.0) << ReadFile(errPath);
        const std::string err = ReadFile(errPath);
        EXPECT_EQ(testsupport::ExitStatus(status), 0) << err;
        EXPECT_NE(err.find("received "), std::string::npos) << err;
        if (c.drops) {
            EXPECT_NE(err.find("dropped "), std::string::npos) << err;
            // One warning, however long it went on.
            EXPECT_EQ(err.find("not keeping up"), err.rfind("not keeping up")) << err;
        }
        // The device heard its "Stop" and the logout: lvctl kept the session alive to the end.
        EXPECT_GE(sim.WaitForLine({"monitor stop"}, 5000), 0) << sim.AllLines();
        close(output.stdoutFd);
        if (output.stderrFd >= 0) close(output.stderrFd);
    }
}

TEST(LvctlStuckReader, ABinaryStreamIsNotWrittenToATerminalUnlessForced) {
    // script(1) runs lvctl on a pseudo-terminal; its exit status is lvctl's (-e).
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
    SimProcess sim({}, {{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}});
    ASSERT_TRUE(sim.Start());
    const std::string live = std::string(LVCTL_PATH) + " live 127.0.0.1 --port " +
                             std::to_string(sim.Port()) + " --seconds 1";
    const struct {
        std::string command;
        int status;
        const char* says;
    } cases[] = {
        {live, 64, "--output FILE, or --output - to write it there all the same"},
        {live + " --output -", 0, "received "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const testsupport::ChildRun r = testsupport::RunChild(
            {"/usr/bin/script", "-qec", c.command, "/dev/null"},
            testsupport::EnvironmentWith({{"LIVEVIEW_PASSWORD", kSecret}}), {});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
}  // namespace lvctl_test
