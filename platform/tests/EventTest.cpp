/*
 * Exercises Event with real threads and the steady clock: auto and manual reset, time-outs, early
 * wake-ups, destruction right after a wait, and WaitForAny over several events. Lower time bounds
 * show that a wait lasted long enough; upper bounds are generous, to tell a wake-up from an
 * expired time-out on a slow machine. The hand-over tests repeat many rounds because the races
 * they look for depend on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Event.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(Event, AutoResetReleasesOneWaiterPerSetAndResetsItself) {
    platform::Event event(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(2000)) ++released;
        });
    }
    // Gives the threads time to block in Wait. One that arrives late can still take the Set, since
    // the flag stays up until a wait consumes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(released.load(), 1);
    EXPECT_FALSE(event.IsSet());
    // Each further Set releases exactly one more waiter.
    for (int expected = 2; expected <= 3; ++expected) {
        event.Set();
        const auto t0 = Clock::now();
        // Waits for the count before the next Set: an event holds one flag, not a tally, so two
        // Sets with no wait between them could release a single waiter.
        while (released.load() < expected && MsSince(t0) < 2000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(released.load(), expected);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_FALSE(event.IsSet());
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSetUntilReset) {
    platform::Event event(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(2000)) ++released;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_TRUE(event.IsSet());
    // A successful wait leaves a manual event set, so only the Reset below makes a zero time-out
    // fail.
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, InitiallySetStates) {
    platform::Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    platform::Event automatic(false, true);
    // The first wait consumes the initial state, which is why the second one fails.
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(Event, TimedWaitTimesOutAfterTheTimeout) {
    platform::Event event(false, false);
    const auto t0 = Clock::now();
    EXPECT_FALSE(event.Wait(120));
    const long long elapsed = MsSince(t0);
    // One millisecond under the requested 120, as slack for rounding; MsSince cuts fractions off.
    EXPECT_GE(elapsed, 119);
    EXPECT_LT(elapsed, 2000);

    const auto t1 = Clock::now();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_LT(MsSince(t1), 50);
}

TEST(Event, TimedWaitWakesEarlyWhenSet) {
    platform::Event event(false, false);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        event.Set();
    });
    const auto t0 = Clock::now();
    EXPECT_TRUE(event.Wait(5000));
    // Half the time-out, so passing means the Set ended the wait and not the deadline.
    EXPECT_LT(MsSince(t0), 2500);
    setter.join();
}

TEST(Event, MayBeDestroyedAsSoonAsAWaitReturns) {
    // The usual hand-over: a waiter owns the event and frees it once woken. Set must not touch
    // the event after the waiter can see it signalled (a ThreadSanitizer build, LV_SANITIZE=thread,
    // reports it reliably; AddressSanitizer only when the timing is unlucky).
    for (int round = 0; round < 3000; ++round) {
        // Even rounds use a manual event and odd ones an auto event, so both the notify_all and
        // the notify_one path in Set are covered.
        auto* event = new platform::Event(round % 2 == 0, false);
        std::thread setter([event] { event->Set(); });
        ASSERT_TRUE(event->Wait(5000));
        // Deleted before the join on purpose: the setter may still be inside Set, which by then
        // may use only the shared mutex and condition.
        delete event;
        setter.join();
    }
}

TEST(EventWaitForAny, AnswersTheSignalledIndexAndResetsOnlyAutoEvents) {
    platform::Event autoEvent(false, false);
    platform::Event manualEvent(true, false);
    platform::Event* events[] = {&autoEvent, &manualEvent};

    autoEvent.Set();
    EXPECT_EQ(platform::Event::WaitForAny(events, 2, 0), 0);
    EXPECT_FALSE(autoEvent.IsSet());

    manualEvent.Set();
    // The auto event was consumed above, so the scan passes index 0 and stops at 1.
    EXPECT_EQ(platform::Event::WaitForAny(events, 2, 0), 1);
    EXPECT_TRUE(manualEvent.IsSet());
    // Still 1, because taking a manual event does not clear it.
    EXPECT_EQ(platform::Event::WaitForAny(events, 2, 0), 1);

    // Both signalled: the lowest index wins and the other stays signalled.
    autoEvent.Set();
    EXPECT_EQ(platform::Event::WaitForAny(events, 2, 0), 0);
    EXPECT_TRUE(manualEvent.IsSet());
}

TEST(EventWaitForAny, TimesOutWithMinusOne) {
    platform::Event a(false, false);
    platform::Event b(true, false);
    platform::Event* events[] = {&a, &b};
    const auto t0 = Clock::now();
    // Neither event is ever set, so the last scan after the deadline finds nothing and gives -1.
    EXPECT_EQ(platform::Event::WaitForAny(events, 2, 100), -1);
    EXPECT_GE(MsSince(t0), 99);
}

TEST(EventWaitForAny, WakesWhenAnotherThreadSetsALaterEvent) {
    platform::Event a(false, false);
    platform::Event b(false, false);
    platform::Event c(false, false);
    platform::Event* events[] = {&a, &b, &c};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        c.Set();
    });
    const auto t0 = Clock::now();
    // The third event is set about 40 ms in; WaitForAny wakes on the shared condition and rescans
    // from index 0, reaching 2.
    EXPECT_EQ(platform::Event::WaitForAny(events, 3, 5000), 2);
    EXPECT_LT(MsSince(t0), 2500);
    EXPECT_FALSE(c.IsSet());
    setter.join();
}

TEST(EventWaitForAny, NoSetIsLostUnderRepeatedHandOver) {
    // A ping-pong of many rounds: a lost wake-up would leave one side waiting for the time-out.
    platform::Event ping(false, false);
    platform::Event pong(false, false);
    platform::Event unused(true, false);
    constexpr int kRounds = 2000;
    std::atomic<int> failures{0};
    std::thread peer([&] {
        // The first entry is never set, so each successful wait must answer 1, the index of ping.
        platform::Event* mine[] = {&unused, &ping};
        for (int i = 0; i < kRounds; ++i) {
            if (platform::Event::WaitForAny(mine, 2, 5000) != 1) ++failures;
            // Answers even after a failed wait, so the main thread is not held up for its own
            // time-out as well.
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        // Waiting for pong before the next ping keeps the sides in step, so no two Sets of one
        // event merge into one.
        if (!pong.Wait(5000)) ++failures;
    }
    peer.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
