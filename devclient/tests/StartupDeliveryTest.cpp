// No start-up loss: a view delivers from the stream's first byte, whether its callback comes
// with the start or is set afterwards (what arrives in between is held, within a bound).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LibraryFixture.h"
#include "devclient/src/DeviceRegistry.h"

namespace devclient_test {
namespace {

using StartupDeliveryTest = LibraryTest;

std::string ReceivedBytes(Received& got) {
    std::lock_guard<std::mutex> guard(got.dataLock);
    return got.data;
}

// A replay of known bytes: 1000-byte bodies at the given bit rate, sent unchanged and looping.
struct Replay {
    std::string bytes;
    std::string path;
    Replay(size_t size, const char* name) : bytes(MakeReplayBytes(size)), path(TempPath(name)) {
        WriteFile(path, bytes);
    }
};

// Waits (up to timeoutMs) until got has at least n bytes; answers them.
std::string WaitForBytes(Received& got, size_t n, int timeoutMs) {
    WaitUntil([&] { return got.bytes.load() >= n; }, timeoutMs);
    return ReceivedBytes(got);
}

devclient::DeviceRegistry& Registry() { return devclient::DeviceRegistry::Instance(); }

// "lvsim: sent link=N bytes=B packets=P crc32=XXXXXXXX"
bool ParseSent(const std::string& line, unsigned long long& bytes, unsigned& crc) {
    const size_t at = line.find("bytes=");
    unsigned long long packets = 0;
    return at != std::string::npos &&
           std::sscanf(line.c_str() + at, "bytes=%llu packets=%llu crc32=%x", &bytes, &packets,
                       &crc) == 3;
}

TEST_F(StartupDeliveryTest, BodiesBeforeTheFirstCallbackAreHeldAndHandedOverInOrder) {
    const Replay replay(150000, "startup-hold.bin");
    SimProcess sim(
        {"--file", replay.path, "--fps", "25", "--bitrate", "800000", "--packet-size", "1000"},
        SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    got.keepData = true;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    // A caller that is slow to set its callback: the stream runs meanwhile, and is held.
    ASSERT_TRUE(WaitUntil([&] { return Registry().HeldBytes(live) >= 10000; }, 5000));
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);

    const std::string received = WaitForBytes(got, 100000, 10000);
    ASSERT_GE(received.size(), 100000u);
    EXPECT_EQ(SliceOffset(replay.bytes, received), 0u) << "the stream's first bytes were lost";
    EXPECT_EQ(got.callsOnCallerThread.load(), 0) << "held bodies go out on the library's thread";
    EXPECT_EQ(got.lastHandle.load(), live);
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(StartupDeliveryTest, AStreamThatEndedBeforeTheCallbackIsHandedOverWhole) {
    // A real encoded stream of ten frames ends before the callback is set; nothing more comes
    // after it, so the hand-over cannot wait for a next body.
    SimProcess sim({"--frames", "10", "--report"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_GE(sim.WaitForLine({"sent link=", "crc32="}, 10000), 0) << sim.AllLines();
    unsigned long long sentBytes = 0;
    unsigned sentCrc = 0;
    ASSERT_TRUE(ParseSent(sim.Matching({"sent link="}).front(), sentBytes, sentCrc));
    ASSERT_GT(sentBytes, 0u);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    EXPECT_TRUE(WaitUntil([&] { return got.bytes.load() >= sentBytes; }, 5000));
    EXPECT_EQ(got.bytes.load(), sentBytes);
    EXPECT_EQ(got.Crc(), sentCrc) << "the stream from its first byte, the opening I-frame too";
    EXPECT_EQ(got.callsOnCallerThread.load(), 0);
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(StartupDeliveryTest, ANullCallbackDropsWhatWasHeld) {
    const Replay replay(150000, "startup-null.bin");
    SimProcess sim(
        {"--file", replay.path, "--fps", "25", "--bitrate", "800000", "--packet-size", "1000"},
        SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    got.keepData = true;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_TRUE(WaitUntil([&] { return Registry().HeldBytes(live) >= 10000; }, 5000));
    // "No delivery" also means nothing is kept for later.
    ASSERT_EQ(DevClient_SetRealDataCallback(live, nullptr, nullptr), 1);
    EXPECT_EQ(Registry().HeldBytes(live), 0u);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    const std::string received = WaitForBytes(got, 20000, 10000);
    const size_t offset = SliceOffset(replay.bytes, received);
    ASSERT_NE(offset, std::string::npos);
    EXPECT_GT(offset, 0u);
    EXPECT_EQ(offset % 1000, 0u) << "only whole bodies are dropped";
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(StartupDeliveryTest, BeyondTheBoundTheOldestBodiesGoFirst) {
    // Far more than the bound arrives before the callback is set: what is handed over is the
    // newest part, whole bodies, and the stream runs on from it without a gap.
    const Replay replay(7000001, "startup-bound.bin");
    SimProcess sim(
        {"--file", replay.path, "--fps", "25", "--bitrate", "50000000", "--packet-size", "1000"},
        SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    got.keepData = true;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_TRUE(WaitUntil([&] { return Registry().HeldDropped(live) > 0; }, 10000));
    EXPECT_LE(Registry().HeldBytes(live), static_cast<size_t>(DEVCLIENT_START_HOLD_BYTES));
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    const std::string received = WaitForBytes(got, 3 * DEVCLIENT_START_HOLD_BYTES, 15000);
    ASSERT_GE(received.size(), 3u * DEVCLIENT_START_HOLD_BYTES);
    const size_t offset = SliceOffset(replay.bytes, received);
    ASSERT_NE(offset, std::string::npos) << "bytes lost, added or reordered after the first";
    EXPECT_GT(offset, 0u) << "more than the bound was held";
    EXPECT_EQ(offset % 1000, 0u) << "only whole bodies are dropped";
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(StartupDeliveryTest, SixtyFourDevicesLoseNoFirstBytes) {
    // 64 logins on four simulators; each stream is the same known bytes from its start and ends
    // after a fixed count, which the simulator reports with its CRC. Half the views get their
    // callback with the start, half right after it.
    constexpr int kSims = 4;
    constexpr int kPerSim = 16;
    constexpr int kViews = kSims * kPerSim;
    const Replay replay(50001, "startup-many.bin");
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int s = 0; s < kSims; ++s) {
        sims.push_back(std::make_unique<SimProcess>(
            std::vector<std::string>{"--file", replay.path, "--fps", "25", "--bitrate", "400000",
                                     "--packet-size", "1000", "--close-after", "150000",
                                     "--report"},
            SimEnv()));
        ASSERT_TRUE(sims.back()->Start());
    }
    std::vector<DevClientHandle> logins(kViews, 0);
    std::vector<DevClientHandle> lives(kViews, 0);
    std::vector<Received> got(kViews);
    for (Received& r : got) r.keepData = true;
    // Started from eight threads at once, as a viewer with many tiles does.
    std::vector<std::thread> starters;
    for (int t = 0; t < 8; ++t) {
        starters.emplace_back([&, t] {
            for (int i = t; i < kViews; i += 8) {
                SimProcess& sim = *sims[static_cast<size_t>(i % kSims)];
                logins[i] =
                    DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
                if (logins[i] == 0) continue;
                if (i % 2 == 0) {
                    lives[i] = DevClient_StartRealPlayWithCallback(logins[i], 1, 0, 0,
                                                                   &CountingCallback, &got[i]);
                } else {
                    lives[i] = DevClient_StartRealPlay(logins[i], 1, 0, 0);
                    if (lives[i] != 0)
                        DevClient_SetRealDataCallback(lives[i], &CountingCallback, &got[i]);
                }
            }
        });
    }
    for (std::thread& t : starters) t.join();
    for (int i = 0; i < kViews; ++i) {
        ASSERT_GT(logins[i], 0) << "login " << i;
        ASSERT_GT(lives[i], 0) << "view " << i;
    }

    // Every stream ends after 150000 bytes; each report gives what that link was sent.
    for (auto& sim : sims) {
        ASSERT_TRUE(
            WaitUntil([&] { return sim->Matching({"sent link="}).size() == kPerSim; }, 20000))
            << sim->AllLines();
    }
    unsigned long long sentBytes = 0;
    unsigned sentCrc = 0;
    for (auto& sim : sims) {
        for (const std::string& line : sim->Matching({"sent link="})) {
            unsigned long long bytes = 0;
            unsigned crc = 0;
            ASSERT_TRUE(ParseSent(line, bytes, crc)) << line;
            if (sentBytes == 0) {
                sentBytes = bytes;
                sentCrc = crc;
            }
            EXPECT_EQ(bytes, sentBytes) << "every stream is the same bytes";
            EXPECT_EQ(crc, sentCrc);
        }
    }
    ASSERT_GE(sentBytes, 150000u);
    // One deadline for all: a view that lost bytes never gets to the count.
    const auto complete = [&] {
        int n = 0;
        for (const Received& r : got) n += r.bytes.load() >= sentBytes ? 1 : 0;
        return n;
    };
    WaitUntil([&] { return complete() == kViews; }, 10000);
    EXPECT_EQ(complete(), kViews) << "views that did not get every byte";
    int lostStart = 0;
    for (int i = 0; i < kViews; ++i) {
        SCOPED_TRACE("view " + std::to_string(i));
        EXPECT_EQ(got[i].bytes.load(), sentBytes);
        EXPECT_EQ(got[i].Crc(), sentCrc);
        if (SliceOffset(replay.bytes, ReceivedBytes(got[i])) != 0) ++lostStart;
    }
    EXPECT_EQ(lostStart, 0) << "views that lost their first bytes";
    for (int i = 0; i < kViews; ++i) {
        DevClient_StopRealPlay(lives[i]);
        EXPECT_EQ(DevClient_Logout(logins[i]), 1);
    }
}

}  // namespace
}  // namespace devclient_test
