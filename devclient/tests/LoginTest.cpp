// Logins against the simulator: results, reasons, codes and time-outs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "LibraryFixture.h"
#include "platform/TestClock.h"
#include "testsupport/AdvanceUntil.h"

namespace devclient_test {
namespace {

using LoginTest = LibraryTest;

// Sessions overlap here: the second opens beside the first and outlives its logout, so its own
// successful logout at the end shows that ending one session leaves the others usable.
TEST_F(LoginTest, SuccessFillsTheDeviceInformation) {
    SimProcess sim({"--device-type", "NVS", "--channels", "8"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    DevClientDeviceInfo info;
    // Each byte starts as 0xAB, so the zeros expected in reserved below must have been written by
    // the login and can't be left over from the stack.
    std::memset(&info, 0xAB, sizeof info);
    // Starts at -1 so that the 0 checked below must have been stored by the login.
    int32_t reason = -1;
    const DevClientHandle h =
        DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, &info, &reason);
    ASSERT_GT(h, 0);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(info.deviceType, 1);
    EXPECT_EQ(info.channelCount, 8);
    for (uint8_t b : info.reserved) EXPECT_EQ(b, 0);
    EXPECT_GE(sim.WaitForLine({"login ok user=admin", "device-type=NVS", "channels=8"}, 2000), 0);

    // A second login is a new session with a new handle; null out-pointers are allowed.
    const DevClientHandle h2 =
        DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
    ASSERT_GT(h2, 0);
    EXPECT_NE(h2, h);

    EXPECT_EQ(DevClient_Logout(h), 1);
    EXPECT_GE(sim.WaitForLine({"disconnect role=login"}, 2000), 0);
    // A handle that was logged out is refused, and never handed out again.
    EXPECT_EQ(DevClient_Logout(h), 0);
    // The code is read right after the refused call and on the same thread, because codes are kept
    // per thread and a later failure would replace it.
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    const DevClientHandle h3 =
        DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
    EXPECT_GT(h3, 0);
    EXPECT_NE(h3, h);
    EXPECT_EQ(DevClient_Logout(h2), 1);
    EXPECT_EQ(DevClient_Logout(h3), 1);
}

TEST_F(LoginTest, RefusalsGiveTheDevicesReasonAndItsCode) {
    // Unknown users are answered with 2 here, while a wrong password gives 1, so the cases can
    // tell the two refusals apart.
    SimProcess sim({"--unknown-user-ret", "2"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    struct Case {
        const char* user;
        const char* password;
        int32_t reason;
        uint32_t code;
    };
    const Case cases[] = {
        {"admin", "wrong", 1, DEVCLIENT_LOGIN_PASSWORD},
        {"admin", "", 1, DEVCLIENT_LOGIN_PASSWORD},
        {"nobody", kPassword, 2, DEVCLIENT_LOGIN_NO_USER},
    };
    for (const Case& c : cases) {
        int32_t reason = -1;
        DevClientDeviceInfo info{};
        // A marker value: a refused login must leave it alone, and one that cleared or filled the
        // record would change it.
        info.channelCount = 99;
        EXPECT_EQ(DevClient_Login("127.0.0.1", sim.Port(), c.user, c.password, &info, &reason), 0)
            << c.user;
        EXPECT_EQ(reason, c.reason) << c.user;
        EXPECT_EQ(DevClient_GetLastError(), c.code) << c.user;
        EXPECT_EQ(info.channelCount, 99) << "the record is filled only on success";
    }
}

TEST_F(LoginTest, UnusualRetValuesMapLikeTheTableSays) {
    // 8 and 9 are out of numeric order; anything unknown is the generic login failure.
    struct Case {
        // Kept as text because it goes onto the simulator's command line; std::stoi turns it back
        // into the number the reason must equal.
        const char* ret;
        uint32_t code;
    };
    const Case cases[] = {{"8", DEVCLIENT_LOGIN_REASON_8},
                          {"9", DEVCLIENT_LOGIN_NO_DEVICE},
                          {"5", DEVCLIENT_LOGIN_LOCKED},
                          {"203", DEVCLIENT_LOGIN_FAILED}};
    for (const Case& c : cases) {
        // The answer is fixed by a start option, so each case needs its own simulator, which lives
        // until the end of the loop pass.
        SimProcess sim({"--wrong-password-ret", c.ret}, SimEnv());
        ASSERT_TRUE(sim.Start());
        int32_t reason = -1;
        EXPECT_EQ(DevClient_Login("127.0.0.1", sim.Port(), "admin", "wrong", nullptr, &reason), 0);
        // The reason is the device's raw number even where the code is generic: 203 comes back as
        // 203 while the error is DEVCLIENT_LOGIN_FAILED.
        EXPECT_EQ(reason, std::stoi(c.ret));
        EXPECT_EQ(DevClient_GetLastError(), c.code) << c.ret;
    }
}

TEST_F(LoginTest, NothingListeningIsReasonNine) {
    ClosedPort closed;
    ASSERT_GT(closed.Port(), 0);
    int32_t reason = -1;
    // Measured in real time: a port with no listener has to fail within 5 s, well before the 10 s
    // that a silent device is given.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DevClient_Login("127.0.0.1", closed.Port(), "admin", kPassword, nullptr, &reason), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(reason, 9);
    EXPECT_EQ(DevClient_GetLastError(), 0x8000006Bu);
}

TEST_F(LoginTest, ADeviceThatNeverAnswersFailsAfterTenSecondsWithReasonZero) {
    SimProcess sim({"--no-login-answer"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    // The 10 s go by on a test clock, moved once the device holds the login it ignores.
    platform::TestClock clock;
    std::atomic<bool> returned{false};
    // Needs no atomic: only the mover thread writes it, and this thread reads it after the join.
    uint32_t moved = 0;
    std::thread mover([&] {
        // If the line doesn't show up, the clock is left alone and moved stays 0, which the check
        // against 10000 below then reports.
        if (sim.WaitForLine({"login ignored"}, 10000) < 0) return;
        moved = testsupport::AdvanceUntil(clock, [&] { return returned.load(); }, 10000);
    });
    int32_t reason = -1;
    EXPECT_EQ(DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, &reason), 0);
    // Set before the join, since this flag is what tells the mover to stop advancing the clock.
    returned = true;
    mover.join();
    EXPECT_GE(moved, 10000u) << "the login gave up before its 10 s had passed";
    // The 3 s above the limit leave room for clock time that passes before the mover sees the
    // flag.
    EXPECT_LT(moved, 13000u) << "the login waited longer than its 10 s";
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(DevClient_GetLastError(), 0x8000006Cu);
    // The failed session is gone: its link was closed.
    EXPECT_GE(sim.WaitForLine({"disconnect"}, 2000), 0);
}

TEST_F(LoginTest, AUserNameOfSixtyFourBytesIsSentWhole) {
    const std::string user(64, 'u');
    // The account is handed over in the environment as name:password. A name cut to 63 bytes would
    // not match it, and the login would be refused.
    SimProcess sim(
        {}, {{"LIVEVIEW_DEFAULT_PASSWORD", kPassword}, {"LVSIM_ACCOUNTS", user + ":" + kPassword}});
    ASSERT_TRUE(sim.Start());
    int32_t reason = -1;
    const DevClientHandle h =
        DevClient_Login("127.0.0.1", sim.Port(), user.c_str(), kPassword, nullptr, &reason);
    EXPECT_GT(h, 0) << sim.AllLines();
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(LoginTest, LastErrorsAreKeptPerThread) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    ClosedPort closed;
    uint32_t first = 0;
    uint32_t firstAfterSuccess = 0;
    uint32_t second = 0;
    std::thread a([&] {
        DevClient_Login("127.0.0.1", sim.Port(), "admin", "wrong", nullptr, nullptr);
        first = DevClient_GetLastError();
    });
    // Joined before the second thread starts, so the two threads' logins don't overlap and first
    // can be read without a lock.
    a.join();
    std::thread b([&] {
        DevClient_Login("127.0.0.1", closed.Port(), "admin", kPassword, nullptr, nullptr);
        second = DevClient_GetLastError();
        // A success on this thread leaves its earlier code in place.
        const DevClientHandle h =
            DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
        EXPECT_GT(h, 0);
        DevClient_Logout(h);
        firstAfterSuccess = DevClient_GetLastError();
    });
    b.join();
    EXPECT_EQ(first, DEVCLIENT_LOGIN_PASSWORD);
    EXPECT_EQ(second, DEVCLIENT_LOGIN_NO_DEVICE);
    EXPECT_EQ(firstAfterSuccess, DEVCLIENT_LOGIN_NO_DEVICE);
    EXPECT_EQ(DevClient_GetLastError(), 0u) << "the main thread never failed";
}

}  // namespace
}  // namespace devclient_test
