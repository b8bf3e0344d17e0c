#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PeriodicTimer.h"
#include "player/HeadlessVideoWindow.h"
#include "player/Player.h"
#include "player/PlayerSettings.h"
#include "player/src/CLivePlayer.h"
#include "player/src/DisplayTiming.h"
#include "player/tests/core_test_streams.h"
#include "testsupport/TestMedia.h"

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

// Feeds a stream at about the pace of its frames: bytesPerSecond in 40 ms steps.
void FeedInRealTime(CLivePlayer& player, const std::vector<uint8_t>& bytes, double seconds) {
    const size_t step = static_cast<size_t>(bytes.size() / (seconds * 25)) + 1;
    const auto start = Clock::now();
    size_t off = 0;
    for (int k = 1; off < bytes.size(); ++k) {
        const size_t n = std::min(step, bytes.size() - off);
        Feed(player, std::vector<uint8_t>(bytes.begin() + off, bytes.begin() + off + n));
        off += n;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * k));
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
    // Bytes of no known kind, more than the queue's limit in one call: the parse thread drops
    // blocks as fast as it can, but a burst this size overruns the queue.
    std::vector<uint8_t> junk(4096 * (CLivePlayer::kInputMaxBlocks + 100), 0x11);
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

TEST_F(PlayerTest, PicturesOverTheSizeCapAreNotShown) {
    // 704 x 576 is shown by default; under LIVEVIEW_MAX_PICTURE=700x500 (the first design's
    // rule) every frame of it is refused by the decoder and nothing is drawn.
    const auto stream = coretest::H264StartCode(25, 20, 704, 576);
    ASSERT_EQ(player.Open(&window, 0), 0);
    Feed(player, stream);
    ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }));
    player.Close();

    player::PlayerSettings cap;
    cap.maxPicture = "700x500";
    player::UsePlayerSettings(cap);
    CLivePlayer capped;
    player::UsePlayerSettings({});
    ASSERT_EQ(capped.Init(), 0);
    HeadlessVideoWindow other{320, 240};
    ASSERT_EQ(capped.Open(&other, 0), 0);
    // Twice, so that the whole first copy is parsed (the last block waits for more bytes).
    Feed(capped, stream);
    Feed(capped, stream);
    // Every frame reaches the decoder, which steps over it.
    ASSERT_TRUE(WaitFor([&] { return capped.Stats().nFramesDropped >= 20; }));
    EXPECT_GE(capped.Stats().nFramesIn, 20u);
    EXPECT_EQ(capped.Stats().nPicturesDecoded, 0u);
    EXPECT_EQ(other.PresentCount(), 0u);
    capped.Close();
    capped.Cleanup();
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

TEST_F(PlayerTest, LowLatencyDrawsEachPictureAsItIsDecodedWithoutATimer) {
    player.SetLatencyMode(LatencyMode::Low);
    ASSERT_EQ(player.Open(&window, 0), 0);
    EXPECT_EQ(player.Latency(), LatencyMode::Low);
    FeedInRealTime(player, coretest::H264StartCode(25, 40), 1.6);
    // The parse thread takes 4096-byte blocks, and a block of this stream carries a few frames:
    // of those that come out together only the newest is drawn, the others are skipped.
    ASSERT_TRUE(WaitFor([&] {
        const PlayerStats s = player.Stats();
        return s.nPicturesDecoded >= 38 &&
               s.nPicturesShown + s.nPicturesSkipped == s.nPicturesDecoded;
    })) <<
        [&] {
            const PlayerStats s = player.Stats();
            return std::to_string(s.nFramesIn) + " in " + std::to_string(s.nPicturesDecoded) +
                   " decoded " + std::to_string(s.nPicturesShown) + " shown " +
                   std::to_string(s.nPicturesSkipped) + " skipped " +
                   std::to_string(s.nFramesDropped);
        }();
    EXPECT_EQ(player.GetFrameRate(), 25);
    EXPECT_EQ(player.DisplayTimerId(), 0u);  // the decode thread draws
    const PlayerStats stats = player.Stats();
    EXPECT_EQ(window.PresentCount(), stats.nPicturesShown);
    EXPECT_GE(stats.nPicturesShown, 10u);
    // The delay itself is a matter of the clock: the pacer's tests hold it exactly against a
    // simulated one, and the latency bench measures it in real time.
    EXPECT_EQ(stats.nPicturesLate, 0u);
    EXPECT_EQ(stats.nRefills, 0u);
    player.Close();
    EXPECT_FALSE(player.IsDecodeThreadRunning());
}

TEST_F(PlayerTest, ABurstAfterAStallIsSkippedToTheNewestWithinTheBound) {
    // One second in real time, then two seconds of frames at once, as after a network stall.
    ASSERT_EQ(player.Open(&window, 0), 0);
    EXPECT_EQ(player.Latency(), LatencyMode::Bounded);
    const auto stream = coretest::H264StartCode(25, 100);
    const size_t firstSecond = stream.size() / 4;
    FeedInRealTime(player, std::vector<uint8_t>(stream.begin(), stream.begin() + firstSecond), 1.0);
    ASSERT_TRUE(WaitFor([&] { return player.Stats().nPicturesShown > 0; }));
    Feed(player, std::vector<uint8_t>(stream.begin() + firstSecond, stream.end()));
    ASSERT_TRUE(WaitFor([&] {
        const PlayerStats s = player.Stats();
        // Settled: nothing queued, and every decoded picture drawn or skipped.
        return player.InputQueuedBytes() < 4096 && player.DisplayQueue().FilledCount() == 0 &&
               player.PictureQueue().Waiting() == 0 && s.nPicturesSkipped > 0 &&
               s.nPicturesShown + s.nPicturesSkipped == s.nPicturesDecoded;
    }));
    const PlayerStats stats = player.Stats();
    // Every frame was decoded (the pictures refer to each other) and what was over the bound was
    // skipped.
    EXPECT_GE(stats.nFramesIn, 98u);
    EXPECT_EQ(stats.nFramesDropped, 0u);
    EXPECT_GE(stats.nPicturesDecoded + 2, stats.nFramesIn);
    EXPECT_GE(stats.nPicturesSkipped, 100u - 25 - DisplayHoldBound(25) - 10);
    EXPECT_EQ(window.PresentCount(), stats.nPicturesShown);
    player.Close();
    // A new period counts afresh.
    ASSERT_EQ(player.Open(&window, 0), 0);
    EXPECT_EQ(player.Stats().nFramesIn, 0u);
    EXPECT_EQ(player.Stats().nPicturesShown, 0u);
    player.Close();
}

TEST_F(PlayerTest, NoTwoDisplayTimersRunAtOnceAroundCloseAndRebuilds) {
    // Every I-frame changes the rate, so the parse thread rebuilds the display (kill, start)
    // over and over while Close kills it from the caller's thread, before and after its pause.
    std::vector<std::vector<uint8_t>> parts;
    for (int i = 0; i < 6; ++i)
        parts.push_back(coretest::H264StartCode(i % 2 ? 12 : 25, 3, 160, 120));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(player.Open(&window, 25), 0);
        std::atomic<bool> stop{false};
        // A part every 100 ms: each timer lives long enough to tick now and then.
        std::thread feeder([&] {
            while (!stop.load()) {
                for (const auto& part : parts) {
                    if (stop.load()) break;
                    player.InputData(part.data(), static_cast<uint32_t>(part.size()));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
        std::vector<uint32_t> seen;
        ASSERT_TRUE(WaitFor([&] {
            const uint32_t id = player.DisplayTimerId();
            if (id != 0 && (seen.empty() || seen.back() != id)) seen.push_back(id);
            return seen.size() >= 4 && player.DisplayTicks() >= 4;
        }));
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            player.Close();
            closed = true;
        });
        while (!closed.load()) {
            const uint32_t id = player.DisplayTimerId();
            if (id != 0 && seen.back() != id) seen.push_back(id);
            std::this_thread::yield();
        }
        closer.join();
        stop = true;
        feeder.join();
        EXPECT_EQ(player.OverlappingTicks(), 0u);
        EXPECT_EQ(player.StaleTimerTicks(), 0u);
        EXPECT_EQ(player.DisplayTimerId(), 0u);
        for (uint32_t id : seen) EXPECT_FALSE(platform::TimeKillEvent(id)) << "timer " << id;
    }
}

TEST_F(PlayerTest, AStreamAtANonIntegerRateIsDisplayedAtItsExactRate) {
    // ffmpeg's 29.97 frames/s MPEG-4 elementary stream: the display timer runs at 30000 / 1001
    // frames/s (33.367 ms), not at 29 or at a whole-millisecond 34 or 33; a whole rate gets its
    // exact period too (30: 33.333 ms).
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    test_media::TempDir dir;
    struct Case {
        const char* rate;
        int32_t frameRate;
        platform::TimerPeriod period;
    };
    const Case cases[] = {{"30000/1001", 29, {1001000000000ull, 30000}},
                          {"24000/1001", 23, {1001000000000ull, 24000}},
                          {"30", 30, {1000000000ull, 30}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string file = dir.File("rate.m4v");
        ASSERT_TRUE(test_media::RunFfmpeg(
            {"-f", "lavfi", "-i", std::string("testsrc=size=176x144:rate=") + c.rate, "-frames:v",
             "30", "-c:v", "mpeg4", "-g", "10", "-f", "m4v", file}));
        ASSERT_EQ(player.Open(&window, 0), 0);
        Feed(player, test_media::ReadFile(file));
        ASSERT_TRUE(WaitFor([&] { return player.DisplayTimerId() != 0; }));
        EXPECT_EQ(player.GetFrameRate(), c.frameRate);
        const platform::TimerPeriod period = player.DisplayTimerPeriod();
        EXPECT_EQ(period.nNanoseconds, c.period.nNanoseconds);
        EXPECT_EQ(period.nDivisor, c.period.nDivisor);
        ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }));
        player.Close();
    }
}

TEST_F(PlayerTest, TheLatencySettingIsReadAtOpen) {
    const struct {
        const char* value;
        LatencyMode mode;
    } cases[] = {{"low", LatencyMode::Low},
                 {"unbounded", LatencyMode::Unbounded},
                 {"bounded", LatencyMode::Bounded},
                 {"soon", LatencyMode::Bounded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        player::PlayerSettings latency;
        latency.latency = c.value;
        player::UsePlayerSettings(latency);
        ASSERT_EQ(player.Open(&window, 25), 0);
        player::UsePlayerSettings({});
        EXPECT_EQ(player.Latency(), c.mode);
        // Low latency draws from the decode thread: no display timer.
        EXPECT_EQ(player.DisplayTimerId() != 0, c.mode != LatencyMode::Low);
        player.Close();
    }
    // Unbounded keeps the whole-millisecond period; the others the exact one.
    player::PlayerSettings unbounded;
    unbounded.latency = "unbounded";
    player::UsePlayerSettings(unbounded);
    ASSERT_EQ(player.Open(&window, 30), 0);
    player::UsePlayerSettings({});
    EXPECT_EQ(player.DisplayTimerPeriod().nNanoseconds, 33000000u);
    EXPECT_EQ(player.DisplayTimerPeriod().nDivisor, 1u);
    player.Close();
    ASSERT_EQ(player.Open(&window, 30), 0);
    EXPECT_EQ(player.DisplayTimerPeriod().nNanoseconds, 1000000000u);
    EXPECT_EQ(player.DisplayTimerPeriod().nDivisor, 30u);
    player.Close();
}

TEST(PlayerStatsApi, NullIsRefusedAndAFreshPlayerCountsNothing) {
    EXPECT_EQ(Player_GetStats(nullptr), 1);
    PlayerStats stats;
    stats.nFramesIn = 99;
    EXPECT_EQ(Player_GetStats(&stats), 0);
    EXPECT_EQ(stats.nFramesIn, 0u);
    EXPECT_EQ(stats.nPicturesShown, 0u);
}

}  // namespace
