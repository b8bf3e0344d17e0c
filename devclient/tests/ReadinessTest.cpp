// Live data read as fast as the device sends it: a link far above the old polling pace, with
// every byte delivered once and in order, and the device never held back by a slow reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "LibraryFixture.h"

namespace devclient_test {
namespace {

using ReadinessTest = LibraryTest;

TEST_F(ReadinessTest, OneLinkTakesFortyMegabitsASecondWithNothingLostOrHeldBack) {
    // 40 Mbit/s of known bytes in 200000-byte periods at 25 per second, for two seconds. The
    // simulator holds a stream back (and says so) whenever its unsent data reaches 1 MiB, a
    // fifth of a second of this stream: a client that reads on a pace instead of on readiness
    // makes it do that at once.
    const std::string file = MakeReplayBytes(1000000);
    const std::string path = TempPath("fast.bin");
    WriteFile(path, file);
    SimProcess sim({"--file", path, "--fps", "25", "--bitrate", "40000000", "--packet-size",
                    "65536", "--frames", "50", "--report"},
                   SimEnv());
    ASSERT_TRUE(sim.Start()) << sim.AllLines();
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    got.keepData = true;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);

    ASSERT_GE(sim.WaitForLine({"sent link=", "crc32="}, 20000), 0) << sim.AllLines();
    unsigned long long sentBytes = 0;
    const std::string report = sim.Matching({"sent link="}).front();
    ASSERT_EQ(std::sscanf(report.c_str() + report.find("bytes="), "bytes=%llu", &sentBytes), 1);
    ASSERT_EQ(sentBytes, 50u * 200000u);
    std::string sent;
    for (size_t i = 0; i < sentBytes; ++i) sent += file[i % file.size()];

    std::string received;
    const auto copyReceived = [&] {
        std::lock_guard<std::mutex> guard(got.dataLock);
        received = got.data;
    };
    EXPECT_TRUE(WaitUntil(
        [&] {
            copyReceived();
            const size_t at = SliceOffset(sent, received);
            return at != std::string::npos && at + received.size() >= sentBytes;
        },
        10000));
    copyReceived();
    const size_t offset = SliceOffset(sent, received);
    ASSERT_NE(offset, std::string::npos) << "bytes lost, added or reordered";
    EXPECT_EQ(offset + received.size(), sentBytes);
    // Only what came before the callback was set may be missing: a few packets.
    EXPECT_LE(offset, 4u * 65536u);
    EXPECT_TRUE(sim.Matching({"held back"}).empty()) << sim.AllLines();
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

}  // namespace
}  // namespace devclient_test
