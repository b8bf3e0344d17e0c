// lvctl live: the stream written unchanged, clean stops, lost devices and refused views.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "testsupport/LvctlRun.h"
#include "testsupport/SimProcess.h"

namespace lvctl_test {
namespace {

using devclient_test::SimProcess;

constexpr const char* kSecret = "s3cret-pass";

SimProcess::Env SimEnv() { return {{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}}; }
RunOptions WithPassword() { return {{{"LIVEVIEW_PASSWORD", kSecret}}, {}}; }

// "received N bytes in P packets over ..." of lvctl's summary.
bool ParseSummary(const std::string& err, unsigned long long& bytes, unsigned long long& packets) {
    const size_t at = err.find("received ");
    return at != std::string::npos &&
           std::sscanf(err.c_str() + at, "received %llu bytes in %llu packets", &bytes, &packets) ==
               2;
}

TEST(LvctlLive, WritesEveryBodyUnchangedToTheFile) {
    // Known bytes, replayed unchanged by the simulator in 4000-byte periods (the bit rate over
    // the frame rate) of 1000-byte bodies, so every body starts at a multiple of 1000.
    const std::string replay = devclient_test::MakeReplayBytes(100000);
    const std::string replayPath = TempPath("replay.bin");
    WriteFile(replayPath, replay);
    SimProcess sim(
        {"--file", replayPath, "--fps", "30", "--bitrate", "960000", "--packet-size", "1000"},
        SimEnv());
    ASSERT_TRUE(sim.Start());
    const std::string file = TempPath("live.bin");
    const RunResult r = RunLvctl({"live", "127.0.0.1", "--port", std::to_string(sim.Port()),
                                  "--seconds", "2", "--output", file},
                                 WithPassword());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string written = ReadFile(file);
    ASSERT_GT(written.size(), 100000u) << r.err;
    // Every body is written whole and in order, from the stream's first byte on.
    const size_t offset = devclient_test::SliceOffset(replay, written);
    ASSERT_NE(offset, std::string::npos) << "bytes lost, added or reordered";
    EXPECT_EQ(offset, 0u) << "the stream's first bytes are missing";
    unsigned long long bytes = 0, packets = 0;
    ASSERT_TRUE(ParseSummary(r.err, bytes, packets)) << r.err;
    EXPECT_EQ(bytes, written.size());
    EXPECT_GE(packets, written.size() / 1000);
    // The view was stopped, then the login closed.
    EXPECT_GE(sim.WaitForLine({"monitor stop channel=4"}, 2000), 0);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
}

TEST(LvctlLive, ASignalStopsCleanlyAndTheDataGoesToStdout) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    // The signal comes once the device has streamed for two seconds: counted from lvctl's start,
    // a loaded machine could spend them all on start-up and login.
    RunOptions options = WithPassword();
    std::chrono::steady_clock::time_point streaming{};
    options.terminateWhen = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (streaming == std::chrono::steady_clock::time_point{}) {
            if (sim.Matching({"monitor start", "ret=100"}).empty()) return false;
            streaming = now;
        }
        return now - streaming >= std::chrono::seconds(2);
    };
    const RunResult r = RunLvctl({"live", "127.0.0.1", "--port", std::to_string(sim.Port()),
                                  "--channel", "2", "--format", "private"},
                                 options);
    EXPECT_EQ(r.status, 0) << r.err;
    unsigned long long bytes = 0, packets = 0;
    ASSERT_TRUE(ParseSummary(r.err, bytes, packets)) << r.err;
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(r.out.size(), bytes);
    // The device saw the claim of combination 2, then its "Stop" before the login link closed.
    EXPECT_GE(sim.WaitForLine({"claim channel=4", "combin=COMBIN_2", "ret=100"}, 100), 0);
    const int stop = sim.WaitForLine({"monitor stop channel=4", "combin=COMBIN_2"}, 2000);
    const int closed = sim.WaitForLine({"disconnect role=login"}, 2000);
    ASSERT_GE(stop, 0) << sim.AllLines();
    EXPECT_LT(stop, closed);
}

TEST(LvctlLive, FailuresExitWithTheirStatus) {
    struct Case {
        std::vector<std::string> faults;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--close-after", "30000"}, {}, 69, "live view lost: The device closed the connection."},
        {{"--claim-ret", "3"},
         {},
         69,
         "live view failed (error 0x80000005): The device did not open the live view"},
        {{"--monitor-ret", "7"},
         {},
         1,
         "live view failed (error 0xFFFFFFFF): The device refused the request."},
        {{}, {"--stream", "third"}, 64, "--stream must be main or sub (or extra1)"},
        {{}, {"--seconds", "0"}, 64, "--seconds must be a positive number"},
        {{}, {"--output", "/nonexistent/dir/x.bin"}, 1, "cannot create /nonexistent/dir/x.bin"},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.faults, SimEnv());
        ASSERT_TRUE(sim.Start());
        std::vector<std::string> args = {
            "live", "127.0.0.1", "--port", std::to_string(sim.Port()), "--seconds", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunLvctl(args, WithPassword());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace lvctl_test
