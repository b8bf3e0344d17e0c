// A callback that blocks costs only its own view: another device's view starts, streams and
// stops on time, the slow view's queue drops whole frames and counts them; and a callback may
// end its own view, its login or its context.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LibraryFixture.h"

namespace devclient_test {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

struct Timed {
    std::atomic<int> sleepMs{0};
    std::atomic<uint64_t> bodies{0};
    std::atomic<uint64_t> lastMs{0};
    std::atomic<uint64_t> maxGapMs{0};
    std::atomic<int> wrongThread{0};
    std::thread::id caller = std::this_thread::get_id();
};

int TimedCallback(DevClientHandle, int32_t, const uint8_t*, int32_t, void* user) {
    auto* t = static_cast<Timed*>(user);
    if (std::this_thread::get_id() == t->caller) t->wrongThread.fetch_add(1);
    const uint64_t now = NowMs();
    const uint64_t last = t->lastMs.exchange(now);
    if (last != 0 && now - last > t->maxGapMs.load()) t->maxGapMs.store(now - last);
    t->bodies.fetch_add(1);
    const int sleep = t->sleepMs.load();
    if (sleep > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
    return 0;
}

TEST(SlowConsumer, ABlockedCallbackHoldsUpNoOtherDevice) {
    // Before the views had their own threads, a 60 ms sleep made B's start take 3.6 s, its
    // largest gap 7.8 s and A's stop 12.2 s; at 200 ms B never started. The limits below are
    // loose (a loaded machine), the old figures far beyond them.
    const int sleeps[] = {0, 60, 200};
    // The slow view keeps the least a queue may: its drops show within a second or two.
    const DevClientContextSettings small{DEVCLIENT_MIN_VIEW_QUEUE_BYTES};
    SimProcess sim({"--bitrate", "2M"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    for (const int sleepMs : sleeps) {
        SCOPED_TRACE("A sleeps " + std::to_string(sleepMs) + " ms per body");
        DevClientContext* slow = DevClient_CreateContext(nullptr, nullptr, &small);
        DevClientContext* other = DevClient_CreateContext(nullptr, nullptr, nullptr);
        ASSERT_NE(slow, nullptr);
        ASSERT_NE(other, nullptr);
        const DevClientHandle loginA = DevClient_LoginInContext(
            slow, "127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
        const DevClientHandle loginB = DevClient_LoginInContext(
            other, "127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
        ASSERT_GT(loginA, 0);
        ASSERT_GT(loginB, 0);
        Timed a, b;
        a.sleepMs.store(sleepMs);
        const DevClientHandle liveA = DevClient_StartRealPlayWithCallback(
            loginA, 1, 0, DEVCLIENT_STREAM_MAIN, &TimedCallback, &a);
        ASSERT_GT(liveA, 0);
        ASSERT_TRUE(WaitUntil([&] { return a.bodies.load() > 0; }, 10000));

        const auto startB = Clock::now();
        const DevClientHandle liveB = DevClient_StartRealPlayWithCallback(
            loginB, 1, 0, DEVCLIENT_STREAM_MAIN, &TimedCallback, &b);
        const auto startedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startB).count();
        ASSERT_GT(liveB, 0) << std::hex << DevClient_GetLastError();
        EXPECT_LT(startedMs, 3000);
        // Two seconds of B's stream (50 frames), while A sleeps through its bodies.
        ASSERT_TRUE(WaitUntil([&] { return b.bodies.load() >= 100; }, 20000));
        EXPECT_LT(b.maxGapMs.load(), 1000u);
        DevClientViewStats statsA{}, statsB{};
        ASSERT_EQ(DevClient_GetViewStats(liveA, &statsA), 1);
        ASSERT_EQ(DevClient_GetViewStats(liveB, &statsB), 1);
        EXPECT_EQ(statsB.bodiesDropped, 0u);
        EXPECT_EQ(statsB.queueLimitBytes,
                  static_cast<uint32_t>(DEVCLIENT_DEFAULT_VIEW_QUEUE_BYTES));
        EXPECT_EQ(statsA.queueLimitBytes, static_cast<uint32_t>(DEVCLIENT_MIN_VIEW_QUEUE_BYTES));
        EXPECT_LE(statsA.queuedBytes, statsA.queueLimitBytes);
        if (sleepMs == 200) {
            // 5 bodies a second cannot keep up with 2 Mbit/s in 8 KiB bodies.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    DevClient_GetViewStats(liveA, &statsA);
                    return statsA.framesDropped > 0;
                },
                10000));
            EXPECT_GE(statsA.bodiesDropped, statsA.framesDropped);
            EXPECT_GT(statsA.bytesDropped, 0u);
        }
        // Counted as each call begins: at most the one running call ahead of the callback's own.
        const uint64_t calledBefore = a.bodies.load();
        ASSERT_EQ(DevClient_GetViewStats(liveA, &statsA), 1);
        EXPECT_GE(statsA.bodiesDelivered, calledBefore);
        EXPECT_LE(statsA.bodiesDelivered, a.bodies.load() + 1);

        const auto stopA = Clock::now();
        EXPECT_EQ(DevClient_StopRealPlay(liveA), 1);
        const auto stoppedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopA).count();
        EXPECT_LT(stoppedMs, 3000);
        // Once the stop has returned, A's callback is never called again.
        const uint64_t afterStop = a.bodies.load();
        const uint64_t bNow = b.bodies.load();
        ASSERT_TRUE(WaitUntil([&] { return b.bodies.load() >= bNow + 20; }, 10000));
        EXPECT_EQ(a.bodies.load(), afterStop);
        EXPECT_EQ(a.wrongThread.load() + b.wrongThread.load(), 0);
        EXPECT_EQ(DevClient_StopRealPlay(liveB), 1);
        DevClient_DestroyContext(slow);
        DevClient_DestroyContext(other);
        EXPECT_EQ(DevClient_GetLastError(), 0u);
    }
}

// What a callback does to its own view on the first body it gets.
enum class OwnEnd { Stop, Logout, DestroyContext };

struct OwnEnder {
    OwnEnd action;
    DevClientHandle login = 0;
    DevClientContext* context = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> result{-1};
    std::atomic<uint32_t> error{0};
};

int EndOwnView(DevClientHandle live, int32_t, const uint8_t*, int32_t, void* user) {
    auto* e = static_cast<OwnEnder*>(user);
    if (e->calls.fetch_add(1) != 0) return 0;
    switch (e->action) {
        case OwnEnd::Stop:
            e->result.store(DevClient_StopRealPlay(live));
            break;
        case OwnEnd::Logout:
            e->result.store(DevClient_Logout(e->login));
            break;
        case OwnEnd::DestroyContext:
            DevClient_DestroyContext(e->context);
            e->result.store(1);
            break;
    }
    e->error.store(DevClient_GetLastError());
    return 0;
}

TEST(SlowConsumer, ACallbackMayEndItsOwnViewLoginOrContext) {
    const struct {
        const char* name;
        OwnEnd action;
    } cases[] = {{"stop", OwnEnd::Stop},
                 {"logout", OwnEnd::Logout},
                 {"destroy context", OwnEnd::DestroyContext}};
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    // A view that goes on streaming meanwhile, in a context of its own.
    DevClientContext* witness = DevClient_CreateContext(nullptr, nullptr, nullptr);
    ASSERT_NE(witness, nullptr);
    const DevClientHandle witnessLogin = DevClient_LoginInContext(
        witness, "127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
    ASSERT_GT(witnessLogin, 0);
    Received other;
    const DevClientHandle witnessLive = DevClient_StartRealPlayWithCallback(
        witnessLogin, 1, 0, DEVCLIENT_STREAM_MAIN, &CountingCallback, &other);
    ASSERT_GT(witnessLive, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnEnder ender;
        ender.action = c.action;
        ender.context = DevClient_CreateContext(nullptr, nullptr, nullptr);
        ASSERT_NE(ender.context, nullptr);
        ender.login = DevClient_LoginInContext(ender.context, "127.0.0.1", sim.Port(), "admin",
                                               kPassword, nullptr, nullptr);
        ASSERT_GT(ender.login, 0);
        const DevClientHandle live = DevClient_StartRealPlayWithCallback(
            ender.login, 1, 0, DEVCLIENT_STREAM_MAIN, &EndOwnView, &ender);
        ASSERT_GT(live, 0);
        ASSERT_TRUE(WaitUntil([&] { return ender.result.load() != -1; }, 10000));
        EXPECT_EQ(ender.result.load(), 1);
        EXPECT_EQ(ender.error.load(), 0u) << std::hex << ender.error.load();
        // The view is gone; a second of the witness's stream passes without another call.
        const uint64_t seen = other.packets.load();
        ASSERT_TRUE(WaitUntil([&] { return other.packets.load() >= seen + 25; }, 10000));
        EXPECT_EQ(ender.calls.load(), 1);
        DevClientViewStats stats{};
        EXPECT_EQ(DevClient_GetViewStats(live, &stats), 0);
        EXPECT_EQ(DevClient_StopRealPlay(live), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
        if (c.action != OwnEnd::Stop) {
            EXPECT_EQ(DevClient_Logout(ender.login), 0);  // the login went with it
        } else {
            EXPECT_EQ(DevClient_Logout(ender.login), 1);
        }
        if (c.action != OwnEnd::DestroyContext) DevClient_DestroyContext(ender.context);
    }
    EXPECT_EQ(DevClient_StopRealPlay(witnessLive), 1);
    DevClient_DestroyContext(witness);
}

}  // namespace
}  // namespace devclient_test
