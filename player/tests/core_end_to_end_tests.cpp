#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "player/HeadlessVideoWindow.h"
#include "player/Player.h"
#include "player/tests/core_test_streams.h"

namespace {

using coretest::WaitFor;

struct Brightness {
    double mean = 0;
    double stddev = 0;
};

Brightness Measure(const std::vector<uint8_t>& bgr) {
    Brightness b;
    if (bgr.empty()) return b;
    double sum = 0, sq = 0;
    for (uint8_t v : bgr) {
        sum += v;
        sq += double(v) * v;
    }
    b.mean = sum / bgr.size();
    b.stddev = std::sqrt(std::max(0.0, sq / bgr.size() - b.mean * b.mean));
    return b;
}

// Feeds through the player's public function, as the client facade's data callback does.
void FeedPlayer(const std::vector<uint8_t>& bytes) {
    for (size_t off = 0; off < bytes.size();) {
        const size_t n = std::min<size_t>(1400, bytes.size() - off);
        if (Player_InputData(bytes.data() + off, static_cast<uint32_t>(n)) == 0) {
            off += n;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

struct StreamCase {
    const char* name;
    lvmedia::Codec codec;
    lvmedia::StreamFormat format;
    int width, height, fps;
};

// The whole player through its eight functions: real encoded streams in both private formats
// go in as live-data chunks and come out as pictures in a headless window. The cases share the
// process-wide player, one open/close period each, as successive live views do.
TEST(PlayerEndToEnd, RealStreamsBecomePictures) {
    const StreamCase cases[] = {
        {"H.264 in start-code stream", lvmedia::Codec::H264, lvmedia::StreamFormat::StartCode, 352,
         288, 25},
        {"H.264 in ZXAV", lvmedia::Codec::H264, lvmedia::StreamFormat::Zxav, 352, 288, 25},
        {"MPEG-4 in ZXAV", lvmedia::Codec::Mpeg4, lvmedia::StreamFormat::Zxav, 352, 288, 25},
        {"H.264 720x480 at 30", lvmedia::Codec::H264, lvmedia::StreamFormat::StartCode, 720, 480,
         30},
    };
    ASSERT_EQ(Player_Init(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream =
            coretest::MakeStream(c.codec, c.format, c.width, c.height, c.fps, 2 * c.fps);
        // A window of the stream's size: the picture is drawn at 1:1, without bars.
        HeadlessVideoWindow window(c.width, c.height);
        ASSERT_EQ(Player_Open(&window, 0), 0);
        EXPECT_EQ(Player_EnableDecode(1), 0);
        FeedPlayer(stream);
        ASSERT_TRUE(WaitFor([&] { return window.PresentCount() >= 10; }, 8000));
        EXPECT_EQ(Player_GetFrameRate(), c.fps);
        const auto pic = window.LastPicture();
        EXPECT_EQ(pic.nWidth, c.width);
        EXPECT_EQ(pic.nHeight, c.height);
        ASSERT_EQ(pic.bgr.size(), size_t(c.width) * c.height * 3);
        // The test pattern is bright colour bars with a caption: far from a black or flat
        // picture.
        const Brightness b = Measure(pic.bgr);
        EXPECT_GT(b.mean, 40.0);
        EXPECT_GT(b.stddev, 20.0);
        EXPECT_EQ(Player_Close(), 0);
        EXPECT_EQ(Player_GetFrameRate(), c.fps);  // kept after close
        EXPECT_EQ(Player_InputData(stream.data(), 100), 1);
    }
    EXPECT_EQ(Player_Cleanup(), 0);
}

}  // namespace
