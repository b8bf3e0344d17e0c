// Monitor answers matched to their requests: the device answers in order on the login link, and
// an answer that comes late (to a Stop, or to a start the client gave up on) never decides a
// later start.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "platform/TestClock.h"
#include "testsupport/AdvanceUntil.h"

namespace devclient_test {
namespace {

using MonitorAnswerTest = LibraryTest;

// Starts one view with a counting callback; the result and the error it recorded.
struct StartResult {
    DevClientHandle live = 0;
    uint32_t error = 0;
};

StartResult StartView(DevClientHandle login, Received& got) {
    StartResult r;
    r.live = DevClient_StartRealPlayWithCallback(login, 1, 0, 0, &CountingCallback, &got);
    r.error = r.live == 0 ? DevClient_GetLastError() : 0;
    return r;
}

TEST_F(MonitorAnswerTest, WithEveryStartRefusedEveryStartFails) {
    // Each answer comes half a second late, so the answer to the Stop that follows a refused
    // start arrives while the next start waits for its own.
    SimProcess sim({"--monitor-ret", "7", "--monitor-delay-ms", "500"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    for (int i = 1; i <= 3; ++i) {
        const StartResult r = StartView(h, got);
        EXPECT_EQ(r.live, 0) << "start " << i << " returned a handle";
        EXPECT_EQ(r.error, DEVCLIENT_GENERAL_FAILURE) << "start " << i;
        if (r.live != 0) DevClient_StopRealPlay(r.live);
    }
    EXPECT_EQ(sim.Matching({"monitor start", "ret=7"}).size(), 3u) << sim.AllLines();
    // Every refused start was stopped again, and each of those Stops was answered with 100.
    EXPECT_GE(sim.WaitForLine({"monitor stop", "ret=100"}, 2000), 0);
    EXPECT_EQ(got.bytes.load(), 0u);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(MonitorAnswerTest, WithEveryStartAcceptedARefusedStopNeverFailsTheNextStart) {
    // The device refuses every Stop, half a second late: each refusal arrives while the next
    // start waits for its answer.
    SimProcess sim({"--monitor-stop-ret", "7", "--monitor-delay-ms", "500"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    for (int i = 1; i <= 3; ++i) {
        Received got;
        const StartResult r = StartView(h, got);
        ASSERT_NE(r.live, 0) << "start " << i << " failed, error " << std::hex << r.error << "\n"
                             << sim.AllLines();
        EXPECT_TRUE(WaitUntil([&] { return got.bytes.load() > 0; }, 5000)) << "start " << i;
        EXPECT_EQ(DevClient_StopRealPlay(r.live), 1);
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return sim.Matching({"monitor stop", "(fault: monitor stop ret)"}).size() == 3;
        },
        2000))
        << sim.AllLines();
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(MonitorAnswerTest, TheLateAnswerOfAStartThatTimedOutDoesNotDecideTheNext) {
    // The first start is refused, and its answer comes after the client's 10 s wait (which goes
    // by on a test clock), while the second start waits; every later answer takes a second, so
    // the second start's own acceptance comes well after that refusal.
    SimProcess sim({"--monitor-ret", "7,100", "--monitor-delay-ms", "1500,1000"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    platform::TestClock clock;
    std::atomic<bool> returned{false};
    uint32_t moved = 0;
    std::thread mover([&] {
        if (sim.WaitForLine({"monitor start", "ret=7"}, 10000) < 0) return;
        moved = testsupport::AdvanceUntil(clock, [&] { return returned.load(); }, 10000);
    });
    Received first;
    const StartResult timedOut = StartView(h, first);
    returned = true;
    mover.join();
    EXPECT_EQ(timedOut.live, 0);
    EXPECT_EQ(timedOut.error, DEVCLIENT_TIMEOUT);
    EXPECT_GE(moved, 10000u) << "the start gave up before its 10 s had passed";

    Received got;
    const StartResult next = StartView(h, got);
    ASSERT_NE(next.live, 0) << "error " << std::hex << next.error << "\n" << sim.AllLines();
    EXPECT_TRUE(WaitUntil([&] { return got.bytes.load() > 0; }, 5000));
    // The refusal did arrive while the second start waited.
    EXPECT_GE(sim.WaitForLine({"monitor start", "ret=7"}, 1000), 0);
    EXPECT_EQ(DevClient_StopRealPlay(next.live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

}  // namespace
}  // namespace devclient_test
