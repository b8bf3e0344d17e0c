// The timecode strip reads back as drawn at the sizes lvsim serves, and a test picture without it
// is not mistaken for one (the browser tests read it after an encoder, WebRTC and a decoder).

#include <gtest/gtest.h>

#include "lvmedia/TestPattern.h"
#include "lvmedia/Timecode.h"

namespace lvmedia {
namespace {

struct TimecodeCase {
    int width;
    int height;
    uint32_t frame;
    uint64_t wallMs;
};

class TimecodeTest : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(TimecodeTest, ReadsBackWhatWasDrawn) {
    const TimecodeCase& c = GetParam();
    TestPattern pattern(c.width, c.height);
    Picture picture(c.width, c.height);
    pattern.Render(c.frame, 1, DateTime{}, picture);
    uint32_t frame = 0;
    uint32_t wallMs = 0;
    EXPECT_FALSE(timecode::Read(picture, frame, wallMs));
    timecode::Draw(picture, c.frame, c.wallMs);
    ASSERT_TRUE(timecode::Read(picture, frame, wallMs));
    EXPECT_EQ(frame, c.frame & timecode::kMask);
    EXPECT_EQ(wallMs, static_cast<uint32_t>(c.wallMs) & timecode::kMask);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TimecodeTest,
                         ::testing::Values(TimecodeCase{176, 144, 0, 0},
                                           TimecodeCase{352, 288, 42, 1767225600123ull},
                                           TimecodeCase{704, 576, 0xFFFFFF, 0xFFFFFFull},
                                           TimecodeCase{1280, 720, 0x1000001, 0xABCDEF12ull}));

}  // namespace
}  // namespace lvmedia
