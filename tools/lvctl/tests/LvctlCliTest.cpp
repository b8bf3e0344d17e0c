// What every lvctl command shares on its command line: help, version, HOST:PORT, --output -.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/LvctlRun.h"
#include "testsupport/SimProcess.h"

namespace lvctl_test {
namespace {

using devclient_test::SimProcess;

// Help must work without the arguments a command otherwise needs, and must leave stderr empty so
// that the text can be piped.
TEST(LvctlCommandLine, EveryCommandPrintsItsUsageOnStdoutForHelpAndH) {
    for (const char* command : {"probe", "info", "live", "decode", "snapshot"}) {
        for (const char* help : {"--help", "-h"}) {
            const RunResult r = RunLvctl({command, help});
            EXPECT_EQ(r.status, 0) << command << " " << help << ": " << r.err;
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(r.out.rfind(std::string("usage: lvctl ") + command, 0), 0u)
                << command << " " << help << ": " << r.out;
            EXPECT_EQ(r.err, "") << command << " " << help;
        }
    }
    const RunResult top = RunLvctl({"-h"});
    EXPECT_EQ(top.status, 0);
    // Both spellings are compared with each other, so the help text can change without touching
    // this test.
    EXPECT_EQ(top.out, RunLvctl({"--help"}).out);
    EXPECT_NE(top.out.find("HOST:PORT"), std::string::npos);
}

// "info" and "snapshot" are given no host or file here: main answers --version before it
// dispatches, so their missing arguments are not noticed.
TEST(LvctlCommandLine, VersionAnswersBeforeAndAfterTheCommand) {
    const std::string expected = std::string("lvctl ") + LV_VERSION + "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"info", "--version"}, {"snapshot", "--version"}}) {
        const RunResult r = RunLvctl(args);
        EXPECT_EQ(r.status, 0) << args.back();
        EXPECT_EQ(r.out, expected) << args.front();
    }
}

TEST(LvctlCommandLine, AHostTakesItsPortAsHostColonPort) {
    // The channel count set here must come back in info's second output line below.
    SimProcess sim({"--channels", "9"});
    ASSERT_TRUE(sim.Start());
    const std::string port = std::to_string(sim.Port());
    // The last case names the same port both ways, which is accepted because the two agree; the
    // first refused case below differs from it only in giving port 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "127.0.0.1:" + port},
          {"info", "localhost:" + port},
          {"info", "127.0.0.1:" + port, "--port", port}}) {
        const RunResult r = RunLvctl(args);
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
        EXPECT_EQ(r.out, "device-type: DVR\nchannels: 9\n") << args[1];
    }
    // Besides the conflicting port, these cover a port above 65535, an empty port and an empty
    // host.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"info", "127.0.0.1:" + port, "--port", "1"}, "the port is given twice"},
        {{"info", "127.0.0.1:70000"}, "is not HOST or HOST:PORT"},
        {{"info", "127.0.0.1:"}, "is not HOST or HOST:PORT"},
        {{"info", ":" + port}, "is not HOST or HOST:PORT"},
    };
    for (const auto& c : refused) {
        const RunResult r = RunLvctl(c.args);
        // 64 is kExitUsage; a failure while running would give another status, so this shows that
        // the argument itself was refused.
        EXPECT_EQ(r.status, 64) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(LvctlCommandLine, SnapshotOutputDashIsStdout) {
    // A file named "-" left by an earlier run would fail the last check of this test.
    std::remove("-");
    SimProcess sim;
    ASSERT_TRUE(sim.Start());
    // Both snapshots are taken from one recording, because two live views could begin at different
    // pictures and the byte comparison would then mean nothing.
    const std::string stream = TempPath("cli-live.bin");
    const RunResult live = RunLvctl(
        {"live", "127.0.0.1:" + std::to_string(sim.Port()), "--seconds", "2", "--output", stream});
    // The later steps read this recording, so the test ends here if it failed.
    ASSERT_EQ(live.status, 0) << live.err;
    const std::string png = TempPath("cli-snapshot.png");
    const RunResult toFile = RunLvctl({"snapshot", stream, "--output", png});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    const RunResult toStdout = RunLvctl({"snapshot", stream, "--output", "-"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    // The PNG signature, with its length given explicitly. It shows that nothing was printed to
    // stdout ahead of the picture.
    EXPECT_EQ(toStdout.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Equality over the full length also rules out text after the picture.
    EXPECT_EQ(toStdout.out, ReadFile(png));
    // The notice for the user goes to stderr, as stdout carries the image.
    EXPECT_NE(toStdout.err.find("written to stdout"), std::string::npos) << toStdout.err;
    EXPECT_FALSE(std::ifstream("-").good());  // no file named "-" in the working folder
}

}  // namespace
}  // namespace lvctl_test
