#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lvmedia/DateTime.h"
#include "lvmedia/Picture.h"
#include "lvmedia/TestPattern.h"

namespace {

using lvmedia::DateTime;
using lvmedia::Picture;
using lvmedia::TestPattern;

std::vector<uint8_t> Render(const TestPattern& p, uint32_t frame, int channel, DateTime t) {
    Picture out(352, 288);
    p.Render(frame, channel, t, out);
    return out.Bytes();
}

// Rectangle (in luma pixels) that holds every byte where two pictures differ.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Box Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
    Box box;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (a[static_cast<size_t>(y) * w + x] != b[static_cast<size_t>(y) * w + x]) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
        }
    }
    return box;
}

TEST(TestPatternTest, MovesEveryFrameAndIsDeterministic) {
    TestPattern pattern(352, 288);
    const DateTime t{2026, 12, 18, 10, 35, 7};
    EXPECT_EQ(Render(pattern, 5, 1, t), Render(pattern, 5, 1, t));
    for (uint32_t f = 0; f < 400; f += 37) {
        EXPECT_NE(Render(pattern, f, 1, t), Render(pattern, f + 1, 1, t)) << "frame " << f;
    }
}

TEST(TestPatternTest, ChannelAndClockChangeOnlyTheirCaptionLines) {
    TestPattern pattern(352, 288);
    const DateTime t{2026, 12, 18, 10, 35, 7};
    const DateTime later{2026, 12, 18, 10, 35, 8};
    const auto base = Render(pattern, 9, 1, t);
    const int s = pattern.TextScale();
    const int lineHeight = 9 * s;

    const Box channel = Difference(base, Render(pattern, 9, 12, t), 352, 288);
    ASSERT_GE(channel.x1, 0) << "channel value not drawn";
    EXPECT_GE(channel.y0, 2 * s);
    EXPECT_LT(channel.y1, 2 * s + lineHeight);  // first line only

    const Box clock = Difference(base, Render(pattern, 9, 1, later), 352, 288);
    ASSERT_GE(clock.x1, 0) << "clock not drawn";
    EXPECT_GE(clock.y0, 2 * s + lineHeight);  // second line only
    EXPECT_LT(clock.y1, 2 * s + 2 * lineHeight);
    // The last digit of the seconds changed, nothing before it.
    EXPECT_GE(clock.x0, 2 * s + 7 * 6 * s);
}

TEST(TestPatternTest, MultiPictureValuesDrawATileGrid) {
    TestPattern pattern(352, 288);
    const DateTime t{2026, 12, 18, 10, 35, 7};
    auto luma = [](const std::vector<uint8_t>& p, int x, int y) { return p[y * 352 + x]; };
    // Frame 0 keeps the bouncing square in the top-left corner, away from the probed lines.
    const auto single = Render(pattern, 0, 5, t);
    const auto quad = Render(pattern, 0, 17, t);     // 1-4: 2 x 2
    const auto nine = Render(pattern, 0, 23, t);     // 1-9: 3 x 3
    const auto sixteen = Render(pattern, 0, 25, t);  // 1-16: 4 x 4
    EXPECT_NE(luma(single, 176, 250), 235);
    EXPECT_EQ(luma(quad, 176, 250), 235);  // the vertical line between the two columns
    EXPECT_EQ(luma(quad, 300, 144), 235);  // the horizontal line between the two rows
    EXPECT_NE(luma(quad, 117, 250), 235);
    EXPECT_EQ(luma(nine, 117, 250), 235);
    EXPECT_EQ(luma(sixteen, 88, 250), 235);
    EXPECT_EQ(luma(sixteen, 300, 216), 235);
    // Each tile carries its own camera number: 5-8 differs from 1-4 in the tiles' centres only.
    const Box labels = Difference(quad, Render(pattern, 0, 18, t), 352, 288);
    EXPECT_GE(labels.x0, 0);
    EXPECT_GT(labels.y1, 144);  // the lower tiles' labels changed too
}

TEST(TestPatternTest, SmallAndLargeSizesRenderAndBadSizesAreRefused) {
    for (auto [w, h] : {std::pair{16, 16}, std::pair{176, 144}, std::pair{704, 576},
                        std::pair{1920, 1088}, std::pair{642, 362}, std::pair{3840, 2160}}) {
        TestPattern pattern(w, h);
        Picture out(w, h);
        pattern.Render(123456, 25, DateTime{}, out);
        Picture other(w, h);
        pattern.Render(123457, 25, DateTime{}, other);
        EXPECT_NE(out.Bytes(), other.Bytes()) << w << "x" << h;
    }
    EXPECT_THROW(TestPattern(15, 16), std::invalid_argument);
    EXPECT_THROW(TestPattern(8, 8), std::invalid_argument);
    TestPattern pattern(352, 288);
    Picture wrong(176, 144);
    EXPECT_THROW(pattern.Render(0, 1, DateTime{}, wrong), std::invalid_argument);
}

}  // namespace
