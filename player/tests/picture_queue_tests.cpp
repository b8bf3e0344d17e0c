#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/LibavOwners.h"
#include "player/src/CPictureQueue.h"

namespace {

// An I420 picture whose every byte says which picture, plane and row it is, with rows strideY
// and strideUV apart (padding filled with 0xEE, which must never reach the queue).
struct TestPicture {
    std::vector<uint8_t> y, u, v;
    DecodedPicture pic;

    TestPicture(int32_t w, int32_t h, uint8_t id, int32_t padY = 0, int32_t padUV = 0) {
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int32_t sy = w + padY, suv = cw + padUV;
        y.assign(static_cast<size_t>(sy) * h, 0xEE);
        u.assign(static_cast<size_t>(suv) * ch, 0xEE);
        v.assign(static_cast<size_t>(suv) * ch, 0xEE);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) y[r * sy + c] = static_cast<uint8_t>(id + r);
        for (int32_t r = 0; r < ch; ++r)
            for (int32_t c = 0; c < cw; ++c) {
                u[r * suv + c] = static_cast<uint8_t>(id + 100 + r);
                v[r * suv + c] = static_cast<uint8_t>(id + 200 + r);
            }
        pic.pY = y.data();
        pic.pU = u.data();
        pic.pV = v.data();
        pic.nWidth = w;
        pic.nHeight = h;
        pic.nStrideY = padY == 0 ? 0 : sy;
        pic.nStrideUV = padUV == 0 ? 0 : suv;
    }
};

// Checks a queued picture is the tightly packed copy of TestPicture id.
void ExpectPacked(const QueuedPicture& q, int32_t w, int32_t h, uint8_t id) {
    ASSERT_EQ(q.nWidth, w);
    ASSERT_EQ(q.nHeight, h);
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            ASSERT_EQ(q.pY[r * w + c], static_cast<uint8_t>(id + r)) << r << "," << c;
    ASSERT_EQ(q.pU, q.pY + w * h);
    ASSERT_EQ(q.pV, q.pU + cw * ch);
    for (int32_t r = 0; r < ch; ++r)
        for (int32_t c = 0; c < cw; ++c) {
            ASSERT_EQ(q.pU[r * cw + c], static_cast<uint8_t>(id + 100 + r));
            ASSERT_EQ(q.pV[r * cw + c], static_cast<uint8_t>(id + 200 + r));
        }
}

using Put = CPictureQueue::PutResult;

// Resident bytes of this process, 0 when unknown.
uint64_t ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

TEST(PictureQueue, PicturesLeaveOldestFirstAndTheOldestWaitingOneIsReplacedWhenFull) {
    CPictureQueue q(3);
    const TestPicture a(16, 8, 1), b(16, 8, 2), c(16, 8, 3), d(16, 8, 4);
    EXPECT_TRUE(q.HasRoom());
    EXPECT_EQ(q.Put(a.pic, 10, false), Put::Stored);
    EXPECT_EQ(q.Put(b.pic, 20, false), Put::Stored);
    EXPECT_EQ(q.Put(c.pic, 30, false), Put::Stored);
    EXPECT_FALSE(q.HasRoom());
    EXPECT_EQ(q.Put(d.pic, 40, false), Put::Full);
    EXPECT_EQ(q.Waiting(), 3u);

    // The oldest is being drawn: replacing takes the next oldest, never the one held.
    QueuedPicture held;
    ASSERT_TRUE(q.AcquireOldest(held));
    EXPECT_EQ(held.nArrivalMs, 10u);
    QueuedPicture second;
    EXPECT_FALSE(q.AcquireOldest(second));             // one at a time
    EXPECT_EQ(q.Put(d.pic, 40, true), Put::Replaced);  // b goes
    ExpectPacked(held, 16, 8, 1);
    q.Release();

    QueuedPicture p;
    ASSERT_TRUE(q.AcquireOldest(p));
    EXPECT_EQ(p.nArrivalMs, 30u);
    ExpectPacked(p, 16, 8, 3);
    q.Release();
    ASSERT_TRUE(q.AcquireOldest(p));
    EXPECT_EQ(p.nArrivalMs, 40u);
    ExpectPacked(p, 16, 8, 4);
    q.Release();
    EXPECT_FALSE(q.AcquireOldest(p));
    EXPECT_EQ(q.Waiting(), 0u);

    EXPECT_EQ(q.Put(a.pic, 50, false), Put::Stored);
    EXPECT_EQ(q.Put(b.pic, 60, false), Put::Stored);
    EXPECT_EQ(q.Clear(), 2u);
    EXPECT_EQ(q.Waiting(), 0u);
    EXPECT_TRUE(q.HasRoom());
}

TEST(PictureQueue, StridesAndOddSizesArePackedAndSizesChange) {
    const struct {
        int32_t w, h, padY, padUV;
    } cases[] = {{16, 16, 0, 0}, {16, 16, 48, 40}, {15, 9, 17, 3}, {2, 2, 30, 30}, {64, 36, 0, 0}};
    CPictureQueue q(2);
    uint8_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const TestPicture t(c.w, c.h, ++id, c.padY, c.padUV);
        ASSERT_EQ(q.Put(t.pic, id, false), Put::Stored);
        QueuedPicture p;
        ASSERT_TRUE(q.AcquireOldest(p));
        ExpectPacked(p, c.w, c.h, id);
        q.Release();
    }
}

// A decoder's frame holding TestPicture id's bytes in buffers of its own, rows padded as
// libavcodec pads them.
struct FramePicture {
    AvFramePtr frame{av_frame_alloc()};
    DecodedPicture pic;

    FramePicture(int32_t w, int32_t h, uint8_t id) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = w;
        frame->height = h;
        if (av_frame_get_buffer(frame.get(), 64) < 0) return;
        const TestPicture t(w, h, id);
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(frame->data[0] + r * frame->linesize[0], t.y.data() + r * w, w);
        for (int32_t r = 0; r < ch; ++r) {
            std::memcpy(frame->data[1] + r * frame->linesize[1], t.u.data() + r * cw, cw);
            std::memcpy(frame->data[2] + r * frame->linesize[2], t.v.data() + r * cw, cw);
        }
        pic.pY = frame->data[0];
        pic.pU = frame->data[1];
        pic.pV = frame->data[2];
        pic.nWidth = w;
        pic.nHeight = h;
        pic.nStrideY = frame->linesize[0];
        pic.nStrideUV = frame->linesize[1];
        pic.pFrame = frame.get();
    }
};

// Checks a queued picture shows TestPicture id through its strides.
void ExpectPicture(const QueuedPicture& q, int32_t w, int32_t h, uint8_t id) {
    ASSERT_EQ(q.nWidth, w);
    ASSERT_EQ(q.nHeight, h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            ASSERT_EQ(q.pY[r * q.nStrideY + c], static_cast<uint8_t>(id + r)) << r << "," << c;
    for (int32_t r = 0; r < (h + 1) / 2; ++r)
        for (int32_t c = 0; c < (w + 1) / 2; ++c) {
            ASSERT_EQ(q.pU[r * q.nStrideUV + c], static_cast<uint8_t>(id + 100 + r));
            ASSERT_EQ(q.pV[r * q.nStrideUV + c], static_cast<uint8_t>(id + 200 + r));
        }
}

TEST(PictureQueue, ADecodersFrameIsKeptByReferenceAndGivenBackWhenDrawnOrDropped) {
    CPictureQueue q(2);
    FramePicture a(37, 21, 1), b(37, 21, 2), c(37, 21, 3);
    ASSERT_NE(a.frame->buf[0], nullptr);
    AVBufferRef* bufA = av_buffer_ref(a.frame->buf[0]);  // watches the reference count
    AVBufferRef* bufB = av_buffer_ref(b.frame->buf[0]);
    const uint8_t* planeA = a.frame->data[0];

    ASSERT_EQ(q.Put(a.pic, 10, false), Put::Stored);
    // The frame's buffers moved into the queue: nothing copied, the decoder's frame left empty.
    EXPECT_EQ(a.frame->buf[0], nullptr);
    EXPECT_EQ(av_buffer_get_ref_count(bufA), 2);
    EXPECT_EQ(q.CapacityBytes(), 0u);
    EXPECT_EQ(q.FramesHeld(), 1u);
    ASSERT_EQ(q.Put(b.pic, 20, false), Put::Stored);

    QueuedPicture p;
    ASSERT_TRUE(q.AcquireOldest(p));
    EXPECT_EQ(p.pY, planeA);
    EXPECT_EQ(p.nArrivalMs, 10u);
    ExpectPicture(p, 37, 21, 1);
    q.Release();  // drawn: back to the decoder
    EXPECT_EQ(av_buffer_get_ref_count(bufA), 1);

    // Replacing the oldest waiting picture gives its buffers back at once.
    ASSERT_EQ(q.Put(c.pic, 30, false), Put::Stored);
    FramePicture d(37, 21, 4);
    EXPECT_EQ(q.Put(d.pic, 40, true), Put::Replaced);
    EXPECT_EQ(av_buffer_get_ref_count(bufB), 1);
    ASSERT_TRUE(q.AcquireOldest(p));
    ExpectPicture(p, 37, 21, 3);
    q.Release();

    // Clearing drops the rest; a copied picture and a held frame share the queue.
    const TestPicture copied(16, 8, 5);
    ASSERT_EQ(q.Put(copied.pic, 50, false), Put::Stored);
    EXPECT_EQ(q.FramesHeld(), 1u);
    EXPECT_EQ(q.Clear(), 2u);
    EXPECT_EQ(q.FramesHeld(), 0u);
    av_buffer_unref(&bufA);
    av_buffer_unref(&bufB);
}

TEST(PictureQueue, TrimFreesOnlyFreeSlotsBeyondTheKeptOnes) {
    CPictureQueue q(3);
    const TestPicture t(64, 32, 1);
    const size_t one = 64 * 32 * 3 / 2;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.Put(t.pic, i, false), Put::Stored);
    EXPECT_EQ(q.CapacityBytes(), 3 * one);
    EXPECT_EQ(q.Trim(1), 0u);  // every slot holds a waiting picture
    QueuedPicture p;
    ASSERT_TRUE(q.AcquireOldest(p));
    q.Release();
    ASSERT_TRUE(q.AcquireOldest(p));  // held while trimming: its buffer stays
    EXPECT_EQ(q.Trim(1), one);        // the one free slot goes
    EXPECT_EQ(q.CapacityBytes(), 2 * one);
    ExpectPacked(p, 64, 32, 1);
    q.Release();
    EXPECT_EQ(q.Trim(1), one);  // now the released one
    EXPECT_EQ(q.Trim(1), 0u);
    ASSERT_TRUE(q.AcquireOldest(p));  // the waiting one was kept
    EXPECT_EQ(p.nArrivalMs, 2u);
    ExpectPacked(p, 64, 32, 1);
    q.Release();
    // A trimmed slot takes a picture again.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.Put(t.pic, 10 + i, false), Put::Stored);
    EXPECT_EQ(q.CapacityBytes(), 3 * one);
}

TEST(PictureQueue, PicturesBeyondTheBoundOrMalformedAreRefused) {
    CPictureQueue q(2);
    TestPicture t(16, 16, 1);
    DecodedPicture bad = t.pic;
    bad.nWidth = kPictureQueueMaxWidth + 2;  // the planes are never read for it
    EXPECT_EQ(q.Put(bad, 0, true), Put::Refused);
    bad = t.pic;
    bad.nHeight = kPictureQueueMaxHeight + 2;
    EXPECT_EQ(q.Put(bad, 0, true), Put::Refused);
    bad = t.pic;
    bad.nWidth = 0;
    EXPECT_EQ(q.Put(bad, 0, true), Put::Refused);
    bad = t.pic;
    bad.pV = nullptr;
    EXPECT_EQ(q.Put(bad, 0, true), Put::Refused);
    bad = t.pic;
    bad.nStrideY = 8;  // rows overlapping: shorter than the width
    EXPECT_EQ(q.Put(bad, 0, true), Put::Refused);
    EXPECT_EQ(q.Waiting(), 0u);
    EXPECT_EQ(q.CapacityBytes(), 0u);  // nothing was allocated for them

    // The largest picture passes; the slot keeps its size for the next ones.
    const TestPicture big(kPictureQueueMaxWidth, kPictureQueueMaxHeight, 7);
    ASSERT_EQ(q.Put(big.pic, 1, false), Put::Stored);
    const size_t grown = q.CapacityBytes();
    EXPECT_EQ(grown, static_cast<size_t>(kPictureQueueMaxWidth) * kPictureQueueMaxHeight * 3 / 2);
    QueuedPicture p;
    ASSERT_TRUE(q.AcquireOldest(p));
    EXPECT_EQ(p.pY[0], 7);
    EXPECT_EQ(
        p.pV[static_cast<size_t>(kPictureQueueMaxWidth / 2) * (kPictureQueueMaxHeight / 2) - 1],
        static_cast<uint8_t>(7 + 200 + kPictureQueueMaxHeight / 2 - 1));
    q.Release();
}

TEST(PictureQueue, TrimmedSlotsGiveTheirMemoryBackToTheSystem) {
    // A decoder that has freed a larger block raises malloc's mmap threshold, after which
    // picture-sized blocks come from the heap and stay resident when freed; so does a sanitiser's
    // quarantine. The slots must not depend on either.
    void* raise = std::malloc(size_t{20} << 20);
    ASSERT_NE(raise, nullptr);
    static_cast<volatile uint8_t*>(raise)[0] = 1;
    std::free(raise);

    CPictureQueue q(2);
    const TestPicture big(kPictureQueueMaxWidth, kPictureQueueMaxHeight, 3);
    const size_t one = static_cast<size_t>(kPictureQueueMaxWidth) * kPictureQueueMaxHeight * 3 / 2;
    ASSERT_EQ(q.Put(big.pic, 1, false), Put::Stored);
    ASSERT_EQ(q.Put(big.pic, 2, false), Put::Stored);
    QueuedPicture p;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(q.AcquireOldest(p));
        q.Release();
    }
    const uint64_t held = ResidentBytes();
    ASSERT_NE(held, 0u);
    ASSERT_EQ(q.Trim(0), 2 * one);
    EXPECT_EQ(q.CapacityBytes(), 0u);
    const uint64_t trimmed = ResidentBytes();
    EXPECT_GE(static_cast<int64_t>(held) - static_cast<int64_t>(trimmed),
              static_cast<int64_t>(2 * one * 3 / 4))
        << "resident " << held << " before the trim, " << trimmed << " after";

    // The queue still works after giving everything back.
    ASSERT_EQ(q.Put(big.pic, 5, false), Put::Stored);
    ASSERT_TRUE(q.AcquireOldest(p));
    EXPECT_EQ(p.nArrivalMs, 5u);
    EXPECT_EQ(p.pY[0], 3);
    q.Release();
}

}  // namespace
