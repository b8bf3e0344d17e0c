// A test clock moves every timed wait: nothing times out until the clock is moved past the
// limit, and a wait still ends as soon as its event is set.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/TestClock.h"
#include "testsupport/WaitFor.h"

namespace {

bool Eventually(const std::function<bool()>& cond) { return testsupport::WaitFor(cond, 5000, 1); }

TEST(TestClock, TicksFollowItAndTheSteadyClockComesBack) {
    {
        platform::TestClock clock;
        EXPECT_TRUE(platform::TickSourceInstalled());
        const uint32_t start = platform::GetTickCount();
        EXPECT_EQ(start, clock.Now());
        clock.Advance(10000);
        EXPECT_EQ(static_cast<uint32_t>(platform::GetTickCount() - start), 10000u);
    }
    EXPECT_FALSE(platform::TickSourceInstalled());
    const uint32_t t0 = platform::GetTickCount();
    EXPECT_TRUE(Eventually([&] { return platform::GetTickCount() != t0; }));
}

// Each kind of timed wait, run on a thread while the test moves the clock.
struct WaitCase {
    const char* name;
    bool (*wait)(platform::Event& event, uint32_t timeoutMs);
};

const WaitCase kWaits[] = {
    {"Wait", [](platform::Event& e, uint32_t ms) { return e.Wait(ms); }},
    {"WaitForAny",
     [](platform::Event& e, uint32_t ms) {
         platform::Event other(false, false);
         platform::Event* const events[] = {&other, &e};
         return platform::Event::WaitForAny(events, 2, ms) == 1;
     }},
};

TEST(TestClock, TimedWaitsTimeOutOnlyWhenTheClockPassesTheLimit) {
    for (const WaitCase& c : kWaits) {
        SCOPED_TRACE(c.name);
        platform::TestClock clock;
        platform::Event event(false, false);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = c.wait(event, 10000) ? 1 : 0; });
        // The clock moves 100 ms per real millisecond: the wait must not end before the clock
        // has passed its limit, and must end soon after (10 s of real time would be too late).
        uint32_t moved = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (result.load() == -1 && std::chrono::steady_clock::now() < deadline) {
            clock.Advance(100);
            moved += 100;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int seen = result.load();
        if (seen == -1) clock.Advance(20000);  // lets the waiter go when the check failed
        waiter.join();
        EXPECT_NE(seen, -1) << "the wait did not follow the clock";
        EXPECT_GE(moved, 10000u) << "timed out before the clock reached the limit";
        EXPECT_EQ(result.load(), 0) << "the wait answered signalled";
    }
}

TEST(TestClock, ASetStillEndsATimedWaitAtOnce) {
    for (const WaitCase& c : kWaits) {
        SCOPED_TRACE(c.name);
        platform::TestClock clock;
        platform::Event event(false, false);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = c.wait(event, 10000) ? 1 : 0; });
        event.Set();
        EXPECT_TRUE(Eventually([&] { return result.load() != -1; }));
        waiter.join();
        EXPECT_EQ(result.load(), 1);
    }
}

}  // namespace
