// lvctl info and the login options every command shares.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testsupport/LvctlRun.h"
#include "testsupport/SimProcess.h"

namespace lvctl_test {
namespace {

using devclient_test::ClosedPort;
using devclient_test::SimProcess;

// The simulator accepts this password, and the tests also search lvctl's stderr for it, so it must
// stay a string that no ordinary message contains.
constexpr const char* kSecret = "s3cret-pass";

// Sets the password in the simulator's environment only. RunLvctl starts from a clean environment,
// so a case must name each variable it wants lvctl to see.
SimProcess::Env SimEnv() { return {{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}}; }

TEST(LvctlInfo, PrintsTypeAndChannelsWithThePasswordFromEachSource) {
    SimProcess sim({"--device-type", "IPC", "--channels", "9"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const std::string port = std::to_string(sim.Port());
    const std::string file = TempPath("password");
    // The newline is not part of the password the simulator holds, so the login works only if
    // lvctl drops it.
    WriteFile(file, std::string(kSecret) + "\n");
    ::chmod(file.c_str(), 0600);
    struct Case {
        const char* what;
        std::vector<std::string> extraArgs;
        RunOptions options;
    };
    // The first case also puts a wrong password in the environment, so its success shows that the
    // file wins over LIVEVIEW_PASSWORD. The closing 0 is a null pointer constant that leaves
    // terminateWhen empty, so no run gets a SIGTERM.
    const Case cases[] = {
        {"password file", {"--password-file", file}, {{{"LIVEVIEW_PASSWORD", "not-this"}}, 0}},
        {"environment", {}, {{{"LIVEVIEW_PASSWORD", kSecret}}, 0}},
        {"default password setting", {}, {{{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}}, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"info", "127.0.0.1", "--port", port};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const RunResult r = RunLvctl(args, c.options);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "device-type: IPC\nchannels: 9\n") << c.what;
        EXPECT_EQ(r.err.find(kSecret), std::string::npos) << c.what;
    }
    // Each run logged in and out again (the simulator's lines are read on a thread of their own).
    int line = -1;
    for (int run = 0; run < 3; ++run) line = sim.WaitForLine({"login ok"}, 5000, line + 1);
    // Counted only after the waits, as an earlier count could miss lines not yet read. The exact 3
    // also catches a run that logs in twice.
    EXPECT_EQ(sim.Matching({"login ok"}).size(), 3u);
}

TEST(LvctlInfo, FailuresNameTheCauseAndExitDistinctly) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    ClosedPort closed;
    const std::string port = std::to_string(sim.Port());
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        int status;
        std::string message;
    };
    // The statuses group the causes: 77 for a login the device refused, 69 for a device that
    // cannot be reached, 64 for a bad command line and 1 for a password file that cannot be read.
    const Case cases[] = {
        {{"info", "127.0.0.1", "--port", port},
         {{{"LIVEVIEW_PASSWORD", "wrong-one"}}, 0},
         77,
         "login failed (reason 1, error 0x80000064): The device refused the login: wrong "
         "password.\n"},
        {{"info", "127.0.0.1", "--port", port, "--user", "nobody"},
         {{{"LIVEVIEW_PASSWORD", kSecret}}, 0},
         77,
         "login failed (reason 2, error 0x80000065): The device refused the login: no such "
         "user.\n"},
        {{"info", "127.0.0.1", "--port", std::to_string(closed.Port())},
         {},
         69,
         "login failed (reason 9, error 0x8000006B): No connection to the device could be "
         "made (nothing listens, or it cannot be reached).\n"},
        {{"info"}, {}, 64, "usage: lvctl info"},
        {{"info", "127.0.0.1", "--port", "70000"},
         {},
         64,
         "--port must be a number from 1 to 65535"},
        {{"info", "127.0.0.1", "--password", kSecret}, {}, 64, "never taken from the command line"},
        {{"info", "127.0.0.1", "extra"}, {}, 64, "unexpected argument"},
        {{"info", "127.0.0.1", "--password-file", "/nonexistent/pw"},
         {},
         1,
         "cannot read the password file"},
        {{"nosuch"}, {}, 64, "unknown command"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunLvctl(c.args, c.options);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        // A substring match, so a case may give just the telling part of a longer message, as
        // "usage: lvctl info" does.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "diagnostics go to stderr";
        // Matters most for the --password case, where the secret is itself an argument that an
        // error message could echo.
        EXPECT_EQ(r.err.find(kSecret), std::string::npos) << "the password is never printed";
    }
}

// A device claiming an absurd channel count is refused with the library's own words: the number
// is never printed as the device's.
TEST(LvctlInfo, AnAbsurdChannelCountIsRefusedNotPrinted) {
    // The largest signed 32-bit value: it still fits an int, so it is the limit of 1024 channels
    // that must stop it, not a failed conversion.
    SimProcess sim({"--channels", "2147483647"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const RunResult r = RunLvctl({"info", "127.0.0.1", "--port", std::to_string(sim.Port())},
                                 {{{"LIVEVIEW_PASSWORD", kSecret}}, 0});
    // The login fails as a whole, with the same status as an unreachable device, so not even the
    // device type reaches stdout.
    EXPECT_EQ(r.status, 69) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("login failed (reason 0, error 0x80000071): The device's answer was "
                         "refused: it held a number out of range (more than 1024 channels)."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("2147483647"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
}

TEST(LvctlInfo, HelpAndVersionGoToStdout) {
    // The first entry spells out its type because the loop deduces the list's element type from
    // it; the bare braces after it give nothing to deduce from. No run gets a password or a host,
    // so help must work without either.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"info", "--help"},
                                                 {"live", "--help"},
                                                 {"--version"}}) {
        const RunResult r = RunLvctl(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_FALSE(r.out.empty()) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    EXPECT_NE(RunLvctl({"--help"}).out.find("live HOST"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(RunLvctl({"--version"}).out.rfind("lvctl ", 0), 0u);
}

}  // namespace
}  // namespace lvctl_test
