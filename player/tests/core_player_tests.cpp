#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/PeriodicTimer.h"
#include "player/HeadlessVideoWindow.h"
#include "player/LivePlayer.h"
#include "player/tests/core_test_streams.h"

namespace {

using coretest::WaitFor;
using Clock = std::chrono::steady_clock;

// Feeds a stream in network-sized chunks, retrying while the input queue is full, as the
// receive thread would with the device's next packets.
void Feed(CLivePlayer& player, const std::vector<uint8_t>& bytes, size_t chunk = 1400) {
    for (size_t off = 0; off < bytes.size();) {
        const size_t n = std::min(chunk, bytes.size() - off);
        if (player.InputData(bytes.data() + off, static_cast<uint32_t>(n)) == 0) {
            off += n;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(player.Init(), 0); }
    void TearDown() override { player.Cleanup(); }

    HeadlessVideoWindow window{320, 240};
    CLivePlayer player;
};

TEST_F(PlayerTest, InputIsRefusedAfterCloseAndAcceptedAfterTheNextOpen) {
    const uint8_t bytes[100] = {1, 2, 3};
    EXPECT_EQ(player.InputData(nullptr, 10), 1);
    EXPECT_EQ(player.InputData(bytes, 0), 1);
    // Before the first open, bytes are queued for the first period.
    EXPECT_EQ(player.InputData(bytes, sizeof bytes), 0);
    EXPECT_EQ(player.InputQueuedBytes(), sizeof bytes);

    ASSERT_EQ(player.Open(&window, 0), 0);
    EXPECT_TRUE(player.IsParseThreadRunning());
    EXPECT_EQ(player.Close(), 0);
    EXPECT_FALSE(player.IsParseThreadRunning());
    EXPECT_EQ(player.InputQueuedBytes(), 0u);
    EXPECT_EQ(player.InputData(bytes, sizeof bytes), 1);
    EXPECT_EQ(player.InputQueuedBytes(), 0u);  // refused bytes are not queued

    ASSERT_EQ(player.Open(&window, 0), 0);
    EXPECT_EQ(player.InputData(bytes, sizeof bytes), 0);
    EXPECT_EQ(player.InputQueuedBytes(), sizeof bytes);  // less than a block: not parsed yet
    EXPECT_EQ(player.Close(), 0);

    // No window: the renderer cannot be set up, and nothing is started.
    EXPECT_EQ(player.Open(nullptr, 25), 1);
    EXPECT_FALSE(player.IsParseThreadRunning());
    EXPECT_EQ(player.DisplayTimerId(), 0u);
    EXPECT_FALSE(player.DisplayQueue().IsCreated());
}

TEST_F(PlayerTest, InputQueueFullIsReported) {
    ASSERT_EQ(player.Open(&window, 0), 0);
    // Bytes of no known kind, far more than 64 blocks: the parse thread drops blocks as fast as
    // it can, but a burst this size overruns the queue.
    std::vector<uint8_t> junk(4096 * 200, 0x11);
    bool refused = false;
    for (int i = 0; i < 20 && !refused; ++i) refused = player.InputData(junk.data(), junk.size());
    EXPECT_TRUE(refused);
    // The queue drains and input is taken again.
    EXPECT_TRUE(WaitFor([&] { return player.InputData(junk.data(), 1000) == 0; }));
    player.Close();
}

TEST_F(PlayerTest, FrameRateIsZeroThenAnnouncedAndKeptAfterClose) {
    ASSERT_EQ(player.Open(&window, 0), 0);
    EXPECT_EQ(player.GetFrameRate(), 0);
    EXPECT_EQ(player.DisplayTimerId(), 0u);
    EXPECT_FALSE(player.DisplayQueue().IsCreated());

    Feed(player, coretest::H264StartCode(25, 30));
    // The rate is set first, the queue and the timer follow on the parse thread.
    ASSERT_TRUE(
        WaitFor([&] { return player.GetFrameRate() == 25 && player.DisplayTimerId() > 0; }));
    const uint32_t timer = player.DisplayTimerId();
    EXPECT_EQ(player.DisplayQueue().SlotCount(), 25u);
    EXPECT_EQ(player.Codec(), 4u);

    player.Close();
    EXPECT_EQ(player.GetFrameRate(), 25);
    EXPECT_EQ(player.DisplayTimerId(), 0u);
    EXPECT_FALSE(platform::TimeKillEvent(timer));  // already gone
    EXPECT_FALSE(player.DisplayQueue().IsCreated());
}

TEST_F(PlayerTest, OpenWithARateSetsUpTheDisplayAndTheSameRateKeepsIt) {
    ASSERT_EQ(player.Open(&window, 25), 0);
    EXPECT_EQ(player.GetFrameRate(), 25);
    const uint32_t timer = player.DisplayTimerId();
    EXPECT_GT(timer, 0u);
    EXPECT_EQ(player.DisplayQueue().SlotCount(), 25u);
    // I-frames announcing the same rate neither rebuild the queue nor restart the timer.
    Feed(player, coretest::H264StartCode(25, 30));
    ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }));
    EXPECT_EQ(player.DisplayTimerId(), timer);
    player.Close();
    EXPECT_FALSE(platform::TimeKillEvent(timer));
}

TEST_F(PlayerTest, RateChangeRebuildsTheDisplay) {
    ASSERT_EQ(player.Open(&window, 0), 0);
    Feed(player, coretest::H264StartCode(25, 10));
    // The first stream's frames are followed by a stream at 12 frames/s (it starts with an
    // I-frame announcing 12).
    Feed(player, coretest::H264StartCode(12, 10));
    ASSERT_TRUE(WaitFor([&] {
        return player.GetFrameRate() == 12 && player.DisplayTimerId() > 0 &&
               player.DisplayQueue().SlotCount() == 12;
    }));
    player.Close();
}

TEST_F(PlayerTest, OverLargePicturesAreNotShown) {
    ASSERT_EQ(player.Open(&window, 0), 0);
    Feed(player, coretest::H264StartCode(25, 40, 704, 576));
    ASSERT_TRUE(WaitFor([&] { return player.InputQueuedBytes() < 4096; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(player.GetFrameRate(), 0);  // no I-frame was accepted
    EXPECT_FALSE(player.DisplayQueue().IsCreated());
    EXPECT_EQ(window.PresentCount(), 0u);
    player.Close();
}

TEST_F(PlayerTest, CloseWhileTheDisplayQueueIsFullEndsQuickly) {
    ASSERT_EQ(player.Open(&window, 0), 0);
    // At 1 frame/s the queue has two slots and the producer keeps one free: the parse thread
    // soon waits for the 500 ms timer with most of the input still queued.
    Feed(player, coretest::H264StartCode(1, 60, 160, 120));
    ASSERT_TRUE(WaitFor([&] { return player.DisplayQueue().FilledCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(player.InputQueuedBytes(), 4096u);  // the parse thread is stuck in the queue

    const auto t0 = Clock::now();
    player.Close();
    const auto took = Clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_GE(took, std::chrono::milliseconds(CLivePlayer::kClosePauseMs));
    EXPECT_FALSE(player.IsParseThreadRunning());
}

TEST_F(PlayerTest, CloseKillsATimerStartedDuringItsPause) {
    ASSERT_EQ(player.Open(&window, 0), 0);
    const auto stream = coretest::H264StartCode(25, 5);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        player.Close();
        closed = true;
    });
    // Input is still taken during the pause: the first I-frame builds the display then.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Feed(player, stream);
    uint32_t startedInPause = 0;
    while (!closed.load()) {
        if (const uint32_t id = player.DisplayTimerId()) startedInPause = id;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    closer.join();
    ASSERT_GT(startedInPause, 0u) << "the display was not built during the pause";
    EXPECT_EQ(player.DisplayTimerId(), 0u);
    EXPECT_FALSE(platform::TimeKillEvent(startedInPause));  // Close already killed it
    EXPECT_FALSE(player.DisplayQueue().IsCreated());
}

TEST_F(PlayerTest, FullScreenTakesEffectWithTheNextPictureAndCloseClearsIt) {
    ASSERT_EQ(player.Open(&window, 0), 0);
    const auto stream = coretest::H264StartCode(25, 75);
    std::thread feeder([&] { Feed(player, stream); });
    ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }));
    auto pic = window.LastPicture();
    EXPECT_EQ(pic.nWidth, 320);  // scaled into the whole window
    EXPECT_EQ(pic.nHeight, 240);

    // Whether rows [from, to) of the bottom-up image (counted from the top) show any of the
    // picture. The test pattern's bars include a black one, so single rows can be black.
    auto rowsHavePicture = [](const HeadlessVideoWindow::Picture& p, int from, int to) {
        const uint8_t* top = p.bgr.data() + size_t(p.nHeight - to) * p.nWidth * 3;
        return std::any_of(top, top + size_t(to - from) * p.nWidth * 3,
                           [](uint8_t b) { return b > 24; });
    };
    // Full screen on a portrait screen turns the landscape picture. Upright, 352x288 fills
    // 240x320 as 240x196 from row 62; turned, as 240x293 from row 13.
    window.SetClientSize(240, 320);
    EXPECT_EQ(player.SetFullScreen(1), 0);
    const uint64_t before = window.PresentCount();
    ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > before + 1; }));
    pic = window.LastPicture();
    ASSERT_EQ(pic.nWidth, 240);
    ASSERT_EQ(pic.nHeight, 320);
    EXPECT_FALSE(rowsHavePicture(pic, 0, 12));
    EXPECT_TRUE(rowsHavePicture(pic, 14, 61));  // turned a quarter turn
    feeder.join();
    player.Close();

    // Close clears full screen: the next period draws upright again.
    HeadlessVideoWindow second(240, 320);
    ASSERT_EQ(player.Open(&second, 0), 0);
    Feed(player, coretest::H264StartCode(25, 30));
    ASSERT_TRUE(WaitFor([&] { return second.PresentCount() > 0; }));
    pic = second.LastPicture();
    ASSERT_EQ(pic.nWidth, 240);
    EXPECT_FALSE(rowsHavePicture(pic, 0, 61));
    EXPECT_TRUE(rowsHavePicture(pic, 63, 257));
    player.Close();
}

TEST_F(PlayerTest, DecodeSwitchOffTakesFramesButDrawsNothing) {
    EXPECT_EQ(player.EnableDecode(0), 0);
    ASSERT_EQ(player.Open(&window, 0), 0);
    Feed(player, coretest::H264StartCode(25, 30));
    ASSERT_TRUE(WaitFor([&] { return player.GetFrameRate() == 25; }));
    // The display still runs: the queue is drained at the stream's pace.
    ASSERT_TRUE(WaitFor([&] { return player.IsShowing(); }));
    ASSERT_TRUE(WaitFor([&] {
        return player.InputQueuedBytes() < 4096 && player.DisplayQueue().FilledCount() == 0;
    }));
    EXPECT_EQ(window.PresentCount(), 0u);

    EXPECT_EQ(player.EnableDecode(1), 0);
    Feed(player, coretest::H264StartCode(25, 30));
    EXPECT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }));
    player.Close();
}

}  // namespace
