// Every channel count the protocol can carry: the live view's channel number is the channel
// count, and the stream packets name it in their one-byte channel field, so counts 0..255 can be
// viewed; a device reporting more logs in, and only its views are refused.

#include <gtest/gtest.h>

#include <string>

#include "LibraryFixture.h"

namespace devclient_test {
namespace {

using ChannelCountTest = LibraryTest;

TEST_F(ChannelCountTest, EveryCountTheChannelByteCanNameShowsAPicture) {
    for (int channels : {0, 1, 39, 40, 41, 64, 128, 254, 255}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        SimProcess sim({"--channels", std::to_string(channels), "--packet-size", "2000"}, SimEnv());
        ASSERT_TRUE(sim.Start());
        DevClientDeviceInfo info{};
        const DevClientHandle h = LoginTo(sim, &info);
        ASSERT_GT(h, 0);
        EXPECT_EQ(info.channelCount, channels);
        Received got;
        const DevClientHandle live =
            DevClient_StartRealPlayWithCallback(h, 1, 0, 0, &CountingCallback, &got);
        ASSERT_GT(live, 0) << std::hex << DevClient_GetLastError() << "\n" << sim.AllLines();
        const std::string channel = "channel=" + std::to_string(channels) + " ";
        EXPECT_EQ(sim.Matching({"claim " + channel, "ret=100"}).size(), 1u) << sim.AllLines();
        EXPECT_EQ(sim.Matching({"monitor start " + channel, "ret=100"}).size(), 1u);
        // The packets carry the channel in their header; only those reach the view.
        EXPECT_TRUE(WaitUntil([&] { return got.bytes.load() > 10000; }, 5000));
        EXPECT_EQ(got.lastHandle.load(), live);
        EXPECT_EQ(DevClient_StopRealPlay(live), 1);
        EXPECT_GE(sim.WaitForLine({"monitor stop " + channel}, 2000), 0);
        EXPECT_EQ(DevClient_Logout(h), 1);
    }
}

TEST_F(ChannelCountTest, BeyondTheChannelByteTheLoginStaysAndOnlyViewsAreRefused) {
    for (const char* channels : {"256", "1000", "1024"}) {
        SCOPED_TRACE(std::string("channels ") + channels);
        SimProcess sim({"--channels", channels}, SimEnv());
        ASSERT_TRUE(sim.Start());
        DevClientDeviceInfo info{};
        int32_t reason = -1;
        const DevClientHandle h =
            DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, &info, &reason);
        ASSERT_GT(h, 0) << "reason " << reason;
        EXPECT_EQ(reason, 0);
        EXPECT_EQ(std::to_string(info.channelCount), channels);
        Received got;
        EXPECT_EQ(DevClient_StartRealPlayWithCallback(h, 1, 0, 0, &CountingCallback, &got), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);
        EXPECT_EQ(DevClient_StartRealPlay(h, 1, 0, 0), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);
        // Nothing was asked of the device, and the login still works.
        EXPECT_TRUE(sim.Matching({"claim"}).empty());
        EXPECT_TRUE(sim.Matching({"monitor"}).empty());
        EXPECT_EQ(DevClient_PTZControl(h, 0, 1, 0, 0, 0, 0), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_OPEN_FAILED);
        EXPECT_EQ(DevClient_Logout(h), 1);
    }
}

// A count past any real recorder's is refused with its own error, never handed on to be looped
// over or printed; the device's session is closed and the library logs in elsewhere as before.
TEST_F(ChannelCountTest, AnAbsurdCountRefusesTheLoginWithItsOwnError) {
    for (const char* channels : {"1025", "65536", "2147483647"}) {
        SCOPED_TRACE(std::string("channels ") + channels);
        SimProcess sim({"--channels", channels}, SimEnv());
        ASSERT_TRUE(sim.Start());
        DevClientDeviceInfo info{};
        info.channelCount = -7;
        int32_t reason = -1;
        EXPECT_EQ(DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, &info, &reason), 0);
        EXPECT_EQ(reason, 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_BAD_ANSWER);
        EXPECT_EQ(info.channelCount, -7);
    }
    SimProcess good({"--channels", "4"}, SimEnv());
    ASSERT_TRUE(good.Start());
    const DevClientHandle h = LoginTo(good, nullptr);
    ASSERT_GT(h, 0);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(ChannelCountTest, ANegativeCountIsNoUsableAnswer) {
    SimProcess sim({"--channels", "-1"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    int32_t reason = -1;
    EXPECT_EQ(DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, &reason), 0);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_LOGIN_FAILED);
}

}  // namespace
}  // namespace devclient_test
