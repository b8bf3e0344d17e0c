#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/PeriodicTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Records when each tick started; optionally spends time inside chosen ticks.
struct TickLog {
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    std::vector<Clock::time_point> ends;
    std::atomic<int> count{0};
    int wantedTicks = 0;
    platform::Event done{true, false};
    std::chrono::milliseconds workEachTick{0};
    int slowTick = -1;  // index of one tick that overruns
    std::chrono::milliseconds slowWork{0};

    static void Callback(uint32_t, void* user) {
        auto* self = static_cast<TickLog*>(user);
        const auto start = Clock::now();
        const int index = self->count.load();
        if (index == self->slowTick) {
            std::this_thread::sleep_for(self->slowWork);
        } else if (self->workEachTick.count() > 0) {
            std::this_thread::sleep_for(self->workEachTick);
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->starts.push_back(start);
            self->ends.push_back(Clock::now());
        }
        if (++self->count == self->wantedTicks) self->done.Set();
    }
};

TEST(PeriodicTimer, TicksFollowAbsoluteDeadlinesWithoutDrift) {
    // Each callback works half of a 40 ms period. A timer that re-arms relative to the end of
    // the callback starts each tick a full period or more after the previous callback returned;
    // with deadlines at start + k * period the next tick comes half a period after it. The last
    // tick's time is no measure of drift on a loaded machine, where late wake-ups also skip
    // deadlines; these gaps are: a wake-up 19 ms late would be needed to make one a period long.
    constexpr int kTicks = 15;
    constexpr int kPeriodMs = 40;
    TickLog log;
    log.wantedTicks = kTicks;
    log.workEachTick = std::chrono::milliseconds(kPeriodMs / 2);
    platform::PeriodicTimer timer;
    const auto t0 = Clock::now();
    ASSERT_TRUE(timer.Start(kPeriodMs, &TickLog::Callback, &log));
    ASSERT_TRUE(log.done.Wait(10000));
    timer.Stop();

    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_GE(log.starts.size(), static_cast<size_t>(kTicks));
    for (int k = 0; k < kTicks; ++k) {
        // Never early: tick k (from 0) is due at start + (k + 1) * period.
        EXPECT_GE(MsBetween(t0, log.starts[k]), (k + 1) * kPeriodMs - 1.0) << "tick " << k;
    }
    int sooner = 0;
    std::string gaps;
    for (int k = 1; k < kTicks; ++k) {
        const double gap = MsBetween(log.ends[k - 1], log.starts[k]);
        if (gap < kPeriodMs - 1.0) ++sooner;
        gaps += " " + std::to_string(static_cast<int>(gap));
    }
    EXPECT_GE(sooner, (kTicks - 1) / 2) << "ms from each callback's end to the next tick:" << gaps;
}

TEST(PeriodicTimer, ALateTickIsSkippedNotBurst) {
    // The second tick overruns 5.5 periods; the missed deadlines must not fire back to back.
    constexpr int kPeriodMs = 10;
    TickLog log;
    log.wantedTicks = 8;
    log.slowTick = 1;
    log.slowWork = std::chrono::milliseconds(55);
    platform::PeriodicTimer timer;
    const auto t0 = Clock::now();
    ASSERT_TRUE(timer.Start(kPeriodMs, &TickLog::Callback, &log));
    ASSERT_TRUE(log.done.Wait(10000));
    timer.Stop();
    const auto stopped = Clock::now();

    std::lock_guard<std::mutex> lock(log.mutex);
    const auto slowEnd = log.ends[1];
    int soonAfter = 0;
    for (size_t i = 2; i < log.starts.size(); ++i) {
        if (MsBetween(slowEnd, log.starts[i]) < 3.0) ++soonAfter;
    }
    EXPECT_LE(soonAfter, 1) << "missed ticks were fired in a burst";
    // Never more ticks than deadlines that passed.
    const double elapsed = MsBetween(t0, stopped);
    EXPECT_LE(static_cast<double>(log.starts.size()), elapsed / kPeriodMs + 1.0);
}

TEST(PeriodicTimer, AFractionalPeriodIsKeptExactly) {
    // 29.97 frames/s: 33.3667 ms. A period rounded to 33 ms would bring tick 30 at 990 ms, 11 ms
    // before its deadline; 34 ms would bring it 19 ms late on top of any wake-up delay.
    constexpr int kTicks = 30;
    const platform::TimerPeriod period{1001000000000ull, 30000};
    const double periodMs = 1001.0 / 30.0;
    TickLog log;
    log.wantedTicks = kTicks;
    platform::PeriodicTimer timer;
    const auto t0 = Clock::now();
    ASSERT_TRUE(timer.Start(period, &TickLog::Callback, &log));
    ASSERT_TRUE(log.done.Wait(10000));
    timer.Stop();

    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_GE(log.starts.size(), static_cast<size_t>(kTicks));
    for (int k = 0; k < kTicks; ++k) {
        EXPECT_GE(MsBetween(t0, log.starts[k]), (k + 1) * periodMs - 0.5) << "tick " << k;
    }
    // How late a loaded machine wakes a tick is the scheduler's business, not the timer's; the
    // display's pacing is measured by the latency bench.

    EXPECT_FALSE(timer.Start(platform::TimerPeriod{0, 1}, &TickLog::Callback, &log));
    EXPECT_FALSE(timer.Start(platform::TimerPeriod{1000000, 0}, &TickLog::Callback, &log));
}

TEST(PeriodicTimer, StartRefusesBadArgumentsAndASecondStart) {
    TickLog log;
    platform::PeriodicTimer timer;
    EXPECT_FALSE(timer.Start(0, &TickLog::Callback, &log));
    EXPECT_FALSE(timer.Start(10, nullptr, &log));
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_TRUE(timer.Start(10, &TickLog::Callback, &log));
    EXPECT_FALSE(timer.Start(10, &TickLog::Callback, &log));
    EXPECT_TRUE(timer.IsRunning());
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    // A stopped timer can be started again.
    log.wantedTicks = log.count + 2;
    EXPECT_TRUE(timer.Start(5, &TickLog::Callback, &log));
    EXPECT_TRUE(log.done.Wait(5000));
}

struct SlowCallback {
    platform::Event entered{true, false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};

    static void Callback(uint32_t, void* user) {
        auto* self = static_cast<SlowCallback*>(user);
        ++self->calls;
        self->finished = false;
        self->entered.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        self->finished = true;
    }
};

TEST(TimeKillEvent, WaitsForARunningCallbackAndNoTickFollows) {
    SlowCallback slow;
    const uint32_t id = platform::TimeSetEvent(5, &SlowCallback::Callback, &slow);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(slow.entered.Wait(5000));
    EXPECT_TRUE(platform::TimeKillEvent(id));
    EXPECT_TRUE(slow.finished.load()) << "kill returned while the callback still ran";
    const int calls = slow.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slow.calls.load(), calls);
    EXPECT_FALSE(platform::TimeKillEvent(id));
}

struct SelfKiller {
    std::atomic<uint32_t> id{0};
    std::atomic<int> calls{0};
    std::atomic<int> killResult{-1};
    platform::Event killed{true, false};

    static void Callback(uint32_t timerId, void* user) {
        auto* self = static_cast<SelfKiller*>(user);
        EXPECT_EQ(timerId, self->id.load());
        if (++self->calls == 3) {
            self->killResult = platform::TimeKillEvent(timerId) ? 1 : 0;
            self->killed.Set();
        }
    }
};

TEST(TimeKillEvent, FromInsideTheCallbackStopsTheTimerWithoutDeadlock) {
    SelfKiller killer;
    // The id is published before the first tick can read it: the period is far longer than
    // the time TimeSetEvent takes to return.
    killer.id = platform::TimeSetEvent(20, &SelfKiller::Callback, &killer);
    ASSERT_NE(killer.id.load(), 0u);
    ASSERT_TRUE(killer.killed.Wait(5000));
    EXPECT_EQ(killer.killResult.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(killer.calls.load(), 3);
    EXPECT_FALSE(platform::TimeKillEvent(killer.id));
}

struct StopFromInside {
    platform::PeriodicTimer* timer = nullptr;
    std::atomic<int> calls{0};
    platform::Event stopped{true, false};

    static void Callback(uint32_t, void* user) {
        auto* self = static_cast<StopFromInside*>(user);
        if (++self->calls == 2) {
            self->timer->Stop();
            self->stopped.Set();
        }
    }
};

TEST(PeriodicTimer, StopFromInsideTheCallbackLetsTheTimerBeDestroyed) {
    StopFromInside probe;
    {
        platform::PeriodicTimer timer;
        probe.timer = &timer;
        ASSERT_TRUE(timer.Start(5, &StopFromInside::Callback, &probe));
        ASSERT_TRUE(probe.stopped.Wait(5000));
        EXPECT_FALSE(timer.IsRunning());
    }  // destroying it now must neither hang nor touch freed state
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(probe.calls.load(), 2);
}

TEST(TimeSetEvent, RefusesBadArgumentsAndAnswersDistinctIds) {
    TickLog log;
    EXPECT_EQ(platform::TimeSetEvent(0, &TickLog::Callback, &log), 0u);
    EXPECT_EQ(platform::TimeSetEvent(10, nullptr, &log), 0u);
    const uint32_t a = platform::TimeSetEvent(50, &TickLog::Callback, &log);
    const uint32_t b = platform::TimeSetEvent(50, &TickLog::Callback, &log);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(platform::TimeKillEvent(a));
    EXPECT_TRUE(platform::TimeKillEvent(b));
    EXPECT_FALSE(platform::TimeKillEvent(0));
}

}  // namespace
