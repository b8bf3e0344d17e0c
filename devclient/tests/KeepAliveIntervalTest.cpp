// Keep-alives at the pace a device asks for in its login answer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "LibraryFixture.h"
#include "devclient/src/DeviceSession.h"

namespace devclient_test {
namespace {

TEST(KeepAlivePeriod, FollowsShortAliveIntervalsButNeverFasterThanOnceASecond) {
    struct Case {
        int32_t aliveInterval;
        uint32_t periodMs;
    };
    // 0 and below: the answer did not say, the usual period holds.
    const Case cases[] = {{-5, 30000}, {0, 30000},  {1, 1000},   {2, 2000},     {10, 10000},
                          {29, 29000}, {30, 30000}, {31, 30000}, {3600, 30000}, {INT32_MAX, 30000}};
    for (const Case& c : cases) {
        EXPECT_EQ(devclient::DeviceSession::KeepAlivePeriodMs(c.aliveInterval), c.periodMs)
            << c.aliveInterval;
    }
}

using KeepAliveIntervalTest = LibraryTest;

TEST_F(KeepAliveIntervalTest, ADeviceThatDropsSessionsSoonAfterItsIntervalKeepsThisOne) {
    // The device asks for one a second and ends a session two seconds after the last one.
    SimProcess sim({"--alive-interval", "1", "--keepalive-timeout", "2"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    ASSERT_GE(sim.WaitForLine({"keepalive ok count=1"}, 2000), 0);
    const auto first = std::chrono::steady_clock::now();
    ASSERT_GE(sim.WaitForLine({"keepalive ok count=5"}, 8000), 0) << sim.AllLines();
    const auto took = std::chrono::steady_clock::now() - first;
    EXPECT_TRUE(sim.Matching({"keepalive-timeout"}).empty()) << sim.AllLines();
    EXPECT_TRUE(sim.Matching({"session-end"}).empty());
    // One a second, not faster: four more took four seconds at least.
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    EXPECT_GT(live, 0) << "the session is still there";
    EXPECT_EQ(DevClient_Logout(h), 1);
}

}  // namespace
}  // namespace devclient_test
