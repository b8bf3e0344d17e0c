// A hidden window: its pictures stop being drawn at once and being decoded after a while, the
// group of pictures is kept meanwhile, and shown again it gets a picture from what was kept
// without waiting for more of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "player/HeadlessVideoWindow.h"
#include "player/src/CLivePlayer.h"
#include "player/tests/core_test_streams.h"

namespace {

using coretest::WaitFor;

class HideableWindow : public HeadlessVideoWindow {
public:
    HideableWindow() : HeadlessVideoWindow(176, 144) {}
    bool IsShown() const override { return m_bShown.load(); }
    void SetShown(bool shown) { m_bShown.store(shown); }

private:
    std::atomic<bool> m_bShown{true};
};

// Feeds bytes [from, to) in pieces the input takes.
void Feed(CLivePlayer& player, const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    for (size_t off = from; off < to;) {
        const size_t n = std::min<size_t>(1400, to - off);
        testsupport::WaitFor(
            [&] { return player.InputData(bytes.data() + off, static_cast<uint32_t>(n)) == 0; },
            60000, 2);
        off += n;
    }
}

// Feeds bytes [from, to) as frames of perFrame bytes at 25 a second, until stop says so;
// answers where it stopped.
size_t FeedPaced(CLivePlayer& player, const std::vector<uint8_t>& bytes, size_t from, size_t to,
                 size_t perFrame, const std::function<bool()>& stop) {
    const auto start = std::chrono::steady_clock::now();
    int k = 0;
    size_t off = from;
    while (off < to && !stop()) {
        const size_t end = std::min(off + perFrame, to);
        Feed(player, bytes, off, end);
        off = end;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * ++k));
    }
    return off;
}

TEST(HiddenWindow, StopsDrawingThenDecodingAndIsShownAgainFromTheKeptGroup) {
    for (const LatencyMode mode : {LatencyMode::Bounded, LatencyMode::Low}) {
        SCOPED_TRACE(mode == LatencyMode::Low ? "low" : "bounded");
        // 30 s of CIF at 25 frames/s, a key frame every 2 s.
        const std::vector<uint8_t> stream = coretest::MakeStream(
            lvmedia::Codec::H264, lvmedia::StreamFormat::StartCode, 176, 144, 25, 750, 50);
        const size_t perFrame = stream.size() / 750 + 1;
        HideableWindow window;
        CLivePlayer player;
        ASSERT_EQ(player.Init(), 0);
        player.SetLatencyMode(mode);
        ASSERT_EQ(player.Open(&window, 25), 0);

        // Shown: pictures are drawn.
        size_t fed = 60 * perFrame;
        Feed(player, stream, 0, fed);
        ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }, 20000));

        // Hidden: the pictures waiting for the display may still be drawn, then none. After
        // the grace period decoding pauses at a kept group.
        window.SetShown(false);
        const uint64_t hiddenAt = window.PresentCount();
        std::atomic<bool> paused{false};
        fed = FeedPaced(player, stream, fed, stream.size() / 2, perFrame, [&] {
            paused = player.Stats().bDecodingPaused;
            return paused.load();
        });
        ASSERT_TRUE(paused.load()) << "decoding never paused";
        EXPECT_GE(player.Stats().nPicturesDecoded, 60u);
        EXPECT_LE(window.PresentCount(), hiddenAt + CPicturePacer::kPicturesAhead + 1);

        // Paused: frames keep coming and are parsed, none is decoded or drawn. Then the stream
        // stops mid-group.
        const PlayerStats before = player.Stats();
        const uint64_t presents = window.PresentCount();
        Feed(player, stream, fed, fed + 20 * perFrame);
        ASSERT_TRUE(
            WaitFor([&] { return player.Stats().nFramesIn >= before.nFramesIn + 15; }, 20000));
        ASSERT_TRUE(WaitFor([&] { return player.DisplayQueue().FilledCount() == 0; }, 20000));
        EXPECT_EQ(player.Stats().nPicturesDecoded, before.nPicturesDecoded);
        EXPECT_EQ(window.PresentCount(), presents);
        EXPECT_TRUE(player.Stats().bDecodingPaused);

        // Shown again with no more input: the kept group is decoded and its newest picture is
        // drawn.
        window.SetShown(true);
        ASSERT_TRUE(WaitFor([&] { return window.PresentCount() > presents; }, 20000));
        EXPECT_FALSE(player.Stats().bDecodingPaused);
        EXPECT_GT(player.Stats().nPicturesDecoded, before.nPicturesDecoded);
        player.Close();
        player.Cleanup();
    }
}

}  // namespace
