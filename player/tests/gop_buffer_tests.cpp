#include <gtest/gtest.h>

#include <vector>

#include "player/src/CGopBuffer.h"

namespace {

TEST(GopBuffer, KeepsTheGroupFromItsKeyFrameAndGivesUpOneBeyondItsBounds) {
    CGopBuffer gop;
    const std::vector<uint8_t> a(100, 1), b(50, 2), big(CGopBuffer::kMaxBytes / 2, 3);
    // Before any key frame nothing is kept; a key frame starts the group, the rest join it.
    const struct {
        const std::vector<uint8_t>* bytes;
        bool key;
        bool kept;
        size_t count;
    } steps[] = {{&b, false, false, 0},   {&a, true, true, 1},   {&b, false, true, 2},
                 {&b, false, true, 3},    {&a, true, true, 1},   {&big, false, true, 2},
                 {&big, false, false, 0}, {&b, false, false, 0}, {&a, true, true, 1}};
    uint32_t arrival = 0;
    for (const auto& s : steps) {
        ++arrival;
        EXPECT_EQ(
            gop.Add(s.bytes->data(), static_cast<uint32_t>(s.bytes->size()), s.key, 7, arrival),
            s.kept)
            << "step " << arrival;
        EXPECT_EQ(gop.Count(), s.count) << "step " << arrival;
    }
    const CGopBuffer::Frame f = gop.At(0);
    ASSERT_NE(f.pData, nullptr);
    EXPECT_TRUE(f.bKeyFrame);
    EXPECT_EQ(f.nLength, a.size());
    EXPECT_EQ(f.nCodec, 7u);
    EXPECT_EQ(f.nArrivalMs, arrival);
    EXPECT_EQ(std::vector<uint8_t>(f.pData, f.pData + f.nLength), a);
    EXPECT_EQ(gop.At(1).pData, nullptr);  // out of range

    // The frame count is bounded too.
    gop.Clear();
    ASSERT_TRUE(gop.Add(a.data(), 1, true, 0, 0));
    for (size_t i = 1; i < CGopBuffer::kMaxFrames; ++i)
        ASSERT_TRUE(gop.Add(b.data(), 1, false, 0, 0));
    EXPECT_FALSE(gop.Add(b.data(), 1, false, 0, 0));
    EXPECT_TRUE(gop.Empty());
    // Frames of several bytes keep their order and bytes.
    ASSERT_TRUE(gop.Add(a.data(), 3, true, 0, 1));
    ASSERT_TRUE(gop.Add(b.data(), 2, false, 0, 2));
    EXPECT_EQ(gop.At(1).pData[0], 2);
    EXPECT_EQ(gop.At(1).nLength, 2u);
    EXPECT_EQ(gop.Bytes(), 5u);
}

}  // namespace
