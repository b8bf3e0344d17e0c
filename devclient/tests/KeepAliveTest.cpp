// Keep-alives on the login link, driven by a tick source the test moves by hand.

#include <gtest/gtest.h>

#include <atomic>

#include "LibraryFixture.h"
#include "platform/Clock.h"

namespace devclient_test {
namespace {

std::atomic<uint32_t> g_now{0};
uint32_t FakeTicks(void*) { return g_now.load(); }

class KeepAliveTest : public LibraryTest {
protected:
    void SetUp() override {
        g_now.store(0x40000000u);
        platform::SetTickSource(&FakeTicks, nullptr);
        LibraryTest::SetUp();
    }
    void TearDown() override {
        LibraryTest::TearDown();
        platform::SetTickSource(nullptr, nullptr);
    }

    // Keep-alives the simulator has seen, once `expected` have come (or 5 s passed) and the
    // polling thread had time for many more passes. The test moves the clock on only after the
    // keep-alive it expects has gone out: a late one would take the time of the next step.
    size_t KeepAlivesAfterAWhile(SimProcess& sim, size_t expected) {
        WaitUntil([&] { return sim.Matching({"keepalive ok"}).size() >= expected; }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return sim.Matching({"keepalive ok"}).size();
    }
};

TEST_F(KeepAliveTest, FirstRightAfterLoginThenOnlyWhenMoreThanThirtySecondsPassed) {
    // A device whose AliveInterval is not shorter than the usual period gets the usual one.
    SimProcess sim({"--alive-interval", "30"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    ASSERT_GE(sim.WaitForLine({"keepalive ok"}, 2000), 0);
    EXPECT_EQ(KeepAlivesAfterAWhile(sim, 1), 1u);

    g_now.fetch_add(30000);  // exactly the period: not yet
    EXPECT_EQ(KeepAlivesAfterAWhile(sim, 1), 1u);
    g_now.fetch_add(1);
    EXPECT_EQ(KeepAlivesAfterAWhile(sim, 2), 2u);

    // Across the 32-bit wrap the difference still counts.
    g_now.store(0xFFFFF000u);
    EXPECT_EQ(KeepAlivesAfterAWhile(sim, 3), 3u);
    g_now.store(0xFFFFF000u + 29000u);  // wrapped to a small value, 29 s later
    EXPECT_EQ(KeepAlivesAfterAWhile(sim, 3), 3u);
    g_now.store(0xFFFFF000u + 30001u);
    EXPECT_EQ(KeepAlivesAfterAWhile(sim, 4), 4u);

    // Keep-alives go on the login link only, with the session's id (the simulator checks it).
    EXPECT_TRUE(sim.Matching({"keepalive refused"}).empty());
    EXPECT_TRUE(sim.Matching({"warning"}).empty()) << sim.AllLines();
    EXPECT_EQ(DevClient_Logout(h), 1);
}

}  // namespace
}  // namespace devclient_test
