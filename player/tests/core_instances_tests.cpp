#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/HeadlessVideoWindow.h"
#include "player/PlayerInstance.h"
#include "player/tests/core_test_streams.h"

namespace {

using coretest::FeedInPieces;
using coretest::WaitFor;

struct StreamCase {
    lvmedia::Codec codec;
    const char* codecName;
    int width;
    int height;
    int32_t windowWidth;
    int32_t windowHeight;
};

// Four players at once, each with its own stream, codec and window size, fed from four
// threads: each window gets only images of its own size, each player counts only its own
// frames and reports its own codec and picture size, and closing one leaves the others playing.
TEST(PlayerInstances, SeveralPlayersPlayAtOnceEachIntoItsOwnWindow) {
    const std::vector<StreamCase> cases = {
        {lvmedia::Codec::H264, "h264", 352, 288, 200, 150},
        // No H.265 here: its encoder's own thread pool is invisible to the race checker this
        // group runs under, which would report the stream's making, not the players.
        {lvmedia::Codec::H264, "h264", 320, 240, 160, 160},
        {lvmedia::Codec::Mpeg4, "mpeg4", 176, 144, 300, 100},
        {lvmedia::Codec::H264, "h264", 640, 360, 320, 180},
    };
    constexpr int kFrames = 50;
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::unique_ptr<HeadlessVideoWindow>> windows;
    std::vector<std::unique_ptr<IPlayerInstance>> players;
    for (const StreamCase& c : cases) {
        streams.push_back(coretest::MakeStream(c.codec, lvmedia::StreamFormat::StartCode, c.width,
                                               c.height, 25, kFrames));
        windows.push_back(std::make_unique<HeadlessVideoWindow>(c.windowWidth, c.windowHeight));
        players.push_back(Player_CreateInstance());
        ASSERT_EQ(players.back()->Open(windows.back().get(), 0), 0);
        EXPECT_STREQ(players.back()->CodecName(), "");
    }

    std::vector<std::thread> feeders;
    for (size_t i = 0; i < cases.size(); ++i) {
        feeders.emplace_back([&, i] { FeedInPieces(*players[i], streams[i]); });
    }
    for (auto& t : feeders) t.join();

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The stream's last frame may stay held by the parser until more bytes come.
        ASSERT_TRUE(WaitFor([&] { return players[i]->Stats().nPicturesDecoded >= kFrames - 2; },
                            20000));
        ASSERT_TRUE(WaitFor([&] { return windows[i]->PresentCount() > 0; }, 5000));
        const PlayerStats stats = players[i]->Stats();
        EXPECT_LE(stats.nFramesIn, static_cast<uint64_t>(kFrames));
        EXPECT_LE(stats.nPicturesDecoded, static_cast<uint64_t>(kFrames));
        EXPECT_STREQ(players[i]->CodecName(), cases[i].codecName);
        int32_t w = 0;
        int32_t h = 0;
        players[i]->PictureSize(w, h);
        EXPECT_EQ(w, cases[i].width);
        EXPECT_EQ(h, cases[i].height);
        EXPECT_EQ(players[i]->FrameRate(), 25);
        const HeadlessVideoWindow::Picture last = windows[i]->LastPicture();
        EXPECT_EQ(last.nWidth, cases[i].windowWidth);
        EXPECT_EQ(last.nHeight, cases[i].windowHeight);
    }

    // The first player closes; the second goes on taking and showing a new stream.
    EXPECT_EQ(players[0]->Close(), 0);
    const uint64_t shownBefore = players[1]->Stats().nPicturesShown;
    std::thread more([&] { FeedInPieces(*players[1], streams[1]); });
    const std::vector<uint8_t> refused(100, 1);
    EXPECT_EQ(players[0]->InputData(refused.data(), 100), 1);
    more.join();
    EXPECT_TRUE(WaitFor([&] { return players[1]->Stats().nPicturesShown > shownBefore; }, 10000));
    for (auto& p : players) EXPECT_EQ(p->Close(), 0);
}

// Players made and destroyed while others play: no timer or thread of one outlives it or
// touches another.
TEST(PlayerInstances, PlayersComeAndGoWhileOthersPlay) {
    const std::vector<uint8_t> stream = coretest::H264StartCode(25, 25);
    HeadlessVideoWindow steadyWindow(176, 144);
    auto steady = Player_CreateInstance();
    ASSERT_EQ(steady->Open(&steadyWindow, 25), 0);
    std::thread feeder([&] { FeedInPieces(*steady, stream); });
    for (int round = 0; round < 4; ++round) {
        HeadlessVideoWindow window(120, 90);
        auto player = Player_CreateInstance();
        ASSERT_EQ(player->Open(&window, 25), 0);
        FeedInPieces(*player, stream);
        EXPECT_TRUE(WaitFor([&] { return window.PresentCount() > 0; }, 10000)) << round;
    }
    feeder.join();
    EXPECT_TRUE(WaitFor([&] { return steadyWindow.PresentCount() > 0; }, 10000));
    EXPECT_EQ(steady->Close(), 0);
}

}  // namespace
