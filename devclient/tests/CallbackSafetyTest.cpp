// Entry points called from the library's own thread: Cleanup and Init from a live-data
// callback, exit() from either callback, and a Cleanup that has to leave a busy thread behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "LibraryFixture.h"
#include "devclient/ClientSettings.h"

namespace devclient_test {
namespace {

struct Restart {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> cleanupCode{0xDEADu};
    std::atomic<int32_t> initResult{-1};
};

int RestartFromCallback(DevClientHandle, int32_t, const uint8_t*, int32_t, void* user) {
    auto* r = static_cast<Restart*>(user);
    if (r->calls.fetch_add(1) != 0) return 0;
    DevClient_Cleanup();
    r->cleanupCode.store(DevClient_GetLastError());
    r->initResult.store(DevClient_Init(nullptr, nullptr));
    return 0;
}

using CallbackSafetyTest = LibraryTest;

TEST_F(CallbackSafetyTest, CleanupAndInitFromALiveDataCallbackLeaveAWorkingLibrary) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Restart restart;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &RestartFromCallback, &restart), 1);
    ASSERT_TRUE(WaitUntil([&] { return restart.initResult.load() != -1; }, 5000));
    EXPECT_EQ(restart.cleanupCode.load(), 0u) << "a clean tear-down records 0";
    EXPECT_EQ(restart.initResult.load(), 1);
    // The cleanup logged the device out (its view's stop first) and ended the view.
    EXPECT_GE(sim.WaitForLine({"monitor stop"}, 2000), 0);
    EXPECT_GE(sim.WaitForLine({"disconnect role=login"}, 2000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(restart.calls.load(), 1);
    EXPECT_EQ(DevClient_Logout(h), 0);

    // The library the callback started again serves a new login and view.
    const DevClientHandle again = LoginTo(sim);
    ASSERT_GT(again, 0);
    Received got;
    const DevClientHandle view = DevClient_StartRealPlay(again, 1, 0, 0);
    ASSERT_GT(view, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(view, &CountingCallback, &got), 1);
    EXPECT_TRUE(WaitUntil([&] { return got.bytes.load() > 0; }, 5000));
    EXPECT_EQ(DevClient_Logout(again), 1);
}

int ExitFromLiveData(DevClientHandle, int32_t, const uint8_t*, int32_t, void*) { std::exit(5); }

void ExitFromDisconnect(DevClientHandle, char*, int32_t, void*) { std::exit(6); }

// Death tests (they fork a process that has threads) are named *DeathTest: the ThreadSanitizer
// run leaves them out by that name.
TEST(CallbackExitDeathTest, ExitFromEitherCallbackEndsTheProcessWithItsStatus) {
    // The simulators start inside the child: a thread of this process would not exist there,
    // and the leak check at exit could not see what its stack holds.
    EXPECT_EXIT(
        {
            SimProcess streaming({}, SimEnv());
            streaming.Start();
            DevClient_Init(nullptr, nullptr);
            const DevClientHandle h = DevClient_Login("127.0.0.1", streaming.Port(), "admin",
                                                      kPassword, nullptr, nullptr);
            const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
            DevClient_SetRealDataCallback(live, &ExitFromLiveData, nullptr);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::exit(h > 0 && live > 0 ? 3 : 4);
        },
        ::testing::ExitedWithCode(5), "");
    // A device that closes its login link soon after the login.
    EXPECT_EXIT(
        {
            SimProcess closing({"--close-login-after-ms", "300"}, SimEnv());
            closing.Start();
            DevClient_Init(&ExitFromDisconnect, nullptr);
            const DevClientHandle h =
                DevClient_Login("127.0.0.1", closing.Port(), "admin", kPassword, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::exit(h > 0 ? 3 : 4);
        },
        ::testing::ExitedWithCode(6), "");
}

struct Busy {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
};

void BusyDisconnect(DevClientHandle, char*, int32_t, void* user) {
    auto* b = static_cast<Busy*>(user);
    b->entered.store(true);
    WaitUntil([&] { return b->release.load(); }, 10000);
    b->returned.store(true);
}

TEST(CleanupStopLimit, ACallbackThatOverrunsTheStopLimitIsLoggedAndLeftToFinish) {
    devclient::ClientSettings shortStop;
    shortStop.stopWaitMs = 300;
    devclient::UseClientSettings(shortStop);
    Busy busy;
    SimProcess sim({"--close-login-after-ms", "200"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(DevClient_Init(&BusyDisconnect, &busy), 1);
    const DevClientHandle h =
        DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] { return busy.entered.load(); }, 5000));

    testing::internal::CaptureStderr();
    DevClient_Cleanup();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "devclient: link thread still running 300 ms after stop; left detached\n");
    EXPECT_EQ(DevClient_GetLastError(), 0u);
    EXPECT_FALSE(busy.returned.load());
    busy.release.store(true);
    EXPECT_TRUE(WaitUntil([&] { return busy.returned.load(); }, 5000));

    // The library starts again beside the thread that is finishing.
    devclient::UseClientSettings({});
    ASSERT_EQ(DevClient_Init(nullptr, nullptr), 1);
    SimProcess other({}, SimEnv());
    ASSERT_TRUE(other.Start());
    const DevClientHandle again =
        DevClient_Login("127.0.0.1", other.Port(), "admin", kPassword, nullptr, nullptr);
    EXPECT_GT(again, 0);
    DevClient_Cleanup();
}

}  // namespace
}  // namespace devclient_test
