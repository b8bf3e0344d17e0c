#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "player/src/CDisplayQueue.h"

namespace {

std::vector<uint8_t> Pattern(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

DisplayPushDesc Desc(const std::vector<uint8_t>& bytes, uint32_t key) {
    DisplayPushDesc d;
    d.pData = bytes.data();
    d.nLength = static_cast<uint32_t>(bytes.size());
    d.bKeyFrame = key;
    return d;
}

TEST(DisplayQueue, FramesLeaveInOrderWithTheirKeyFlags) {
    CDisplayQueue q;
    ASSERT_TRUE(q.Create(8, kDisplaySlotBytes));
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t i = 0; i < 5; ++i) frames.push_back(Pattern(1000u + i * 3000u, i));
    CFrameHolder holder;
    // Interleave pushes and pops so the ring wraps around.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(q.Push(Desc(frames[i], i == 0 ? 1 : 0)), 1);
        EXPECT_EQ(q.FilledCount(), 5u);
        EXPECT_EQ(q.FreeCount(), 3u);
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(q.Pop(holder), 1);
            EXPECT_FALSE(q.Underflow());
            ASSERT_EQ(holder.nLength, frames[i].size());
            EXPECT_EQ(holder.bKeyFrame, i == 0 ? 1u : 0u);
            EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), holder.Data()));
        }
    }
    EXPECT_EQ(q.Pop(holder), 0);
    EXPECT_TRUE(q.Underflow());
    ASSERT_EQ(q.Push(Desc(frames[0], 1)), 1);
    EXPECT_EQ(q.Pop(holder), 1);
    EXPECT_FALSE(q.Underflow());
}

TEST(DisplayQueue, QueueThatDoesNotExistRefusesAtOnce) {
    const auto bytes = Pattern(100, 1);
    CFrameHolder holder;
    CDisplayQueue never;
    EXPECT_EQ(never.Push(Desc(bytes, 1)), 0);
    EXPECT_EQ(never.Pop(holder), 0);

    CDisplayQueue q;
    ASSERT_TRUE(q.Create(4, kDisplaySlotBytes));
    ASSERT_EQ(q.Push(Desc(bytes, 1)), 1);
    q.Destroy();
    EXPECT_FALSE(q.IsCreated());
    EXPECT_EQ(q.FilledCount(), 0u);
    EXPECT_EQ(q.Push(Desc(bytes, 1)), 0);
    EXPECT_EQ(q.Pop(holder), 0);
    q.Destroy();  // twice is harmless
    // Created again: the lost frame is gone, new ones pass.
    ASSERT_TRUE(q.Create(2, kDisplaySlotBytes));
    EXPECT_EQ(q.Pop(holder), 0);
    EXPECT_EQ(q.Push(Desc(bytes, 0)), 1);
    EXPECT_EQ(q.Pop(holder), 1);

    CDisplayQueue bad;
    EXPECT_FALSE(bad.Create(0, kDisplaySlotBytes));
    EXPECT_FALSE(bad.Create(1, kDisplaySlotBytes));
    EXPECT_FALSE(bad.Create(4, 0));
    EXPECT_FALSE(q.Create(4, kDisplaySlotBytes));  // already created
}

TEST(DisplayQueue, ProducerKeepsOneSlotFreeAndGivesUpWhenStopped) {
    CDisplayQueue q;
    ASSERT_TRUE(q.Create(4, kDisplaySlotBytes));
    const auto bytes = Pattern(500, 3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q.Push(Desc(bytes, 0)), 1);
    EXPECT_EQ(q.FreeCount(), 1u);

    // A consumer that frees a slot later lets the waiting producer through.
    std::thread consumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        CFrameHolder h;
        q.Pop(h);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(q.Push(Desc(bytes, 0)), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    consumer.join();
    EXPECT_EQ(q.FilledCount(), 3u);

    // No consumer: clearing the running flag from another thread ends the wait with 0.
    std::atomic<int> result{-1};
    std::thread producer([&] { result = q.Push(Desc(bytes, 0)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1);  // still waiting for a slot
    q.SetRunning(false);
    producer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(q.FilledCount(), 3u);
}

TEST(DisplayQueue, LargeFramesGrowTheirSlotAndTheHolderOnce) {
    CDisplayQueue q;
    ASSERT_TRUE(q.Create(3, kDisplaySlotBytes));
    CFrameHolder holder;
    EXPECT_EQ(holder.Capacity(), kDisplaySlotBytes);

    const auto big = Pattern(300000, 9);  // an I-frame of a 704x576 stream at a high bit rate
    const auto largest = Pattern(kLargestFrameBytes, 11);
    const auto small = Pattern(kDisplaySlotBytes, 13);
    ASSERT_EQ(q.Push(Desc(big, 1)), 1);
    ASSERT_EQ(q.Pop(holder), 1);
    ASSERT_EQ(holder.nLength, big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), holder.Data()));
    EXPECT_GE(holder.Capacity(), big.size());

    ASSERT_EQ(q.Push(Desc(largest, 1)), 1);
    ASSERT_EQ(q.Pop(holder), 1);
    ASSERT_EQ(holder.nLength, largest.size());
    EXPECT_TRUE(std::equal(largest.begin(), largest.end(), holder.Data()));
    EXPECT_EQ(holder.Capacity(), kLargestFrameBytes);

    // Once grown, the holder keeps its buffer for every later frame, small or large.
    const uint8_t* buffer = holder.Data();
    for (int i = 0; i < 6; ++i) {
        const auto& f = (i % 2) ? small : largest;
        ASSERT_EQ(q.Push(Desc(f, 0)), 1);
        ASSERT_EQ(q.Pop(holder), 1);
        ASSERT_EQ(holder.nLength, f.size());
        EXPECT_TRUE(std::equal(f.begin(), f.end(), holder.Data()));
        EXPECT_EQ(holder.Data(), buffer);
    }

    // Longer than any parser delivers: dropped, nothing copied.
    std::vector<uint8_t> tooLong(kLargestFrameBytes + 1, 0x55);
    EXPECT_EQ(q.Push(Desc(tooLong, 1)), 0);
    EXPECT_EQ(q.FilledCount(), 0u);
    EXPECT_FALSE(holder.Reserve(kLargestFrameBytes + 1));
}

TEST(DisplayQueue, KeyFramesReuseTheGrownSlotInsteadOfGrowingEveryOne) {
    // A camera's GOP: one large I-frame, then small P-frames, the queue filled to a different
    // depth each time. Only one slot may grow, however the free slots come round.
    constexpr uint32_t kSlots = 8;
    CDisplayQueue q;
    ASSERT_TRUE(q.Create(kSlots, kDisplaySlotBytes));
    CFrameHolder holder;
    const auto big = Pattern(3 * kDisplaySlotBytes, 21);
    const auto small = Pattern(kDisplaySlotBytes / 2, 23);
    uint64_t afterFirst = 0;
    for (uint32_t gop = 0; gop < 40; ++gop) {
        const uint32_t smalls = gop % (kSlots - 2);
        ASSERT_EQ(q.Push(Desc(big, 1)), 1);
        for (uint32_t i = 0; i < smalls; ++i) ASSERT_EQ(q.Push(Desc(small, 0)), 1);
        if (gop == 0) afterFirst = q.CapacityBytes();
        ASSERT_EQ(q.Pop(holder), 1);
        ASSERT_EQ(holder.nLength, big.size());
        ASSERT_TRUE(std::equal(big.begin(), big.end(), holder.Data()));
        for (uint32_t i = 0; i < smalls; ++i) {
            ASSERT_EQ(q.Pop(holder), 1);
            ASSERT_EQ(holder.nLength, small.size());
            ASSERT_TRUE(std::equal(small.begin(), small.end(), holder.Data()));
        }
        ASSERT_EQ(q.FilledCount(), 0u);
    }
    EXPECT_GT(afterFirst, uint64_t{kSlots} * kDisplaySlotBytes);
    EXPECT_EQ(q.CapacityBytes(), afterFirst);
}

TEST(DisplayQueue, EightMegabyteFramesPassWithinTheQueuesMemoryBound) {
    // A 4K I-frame at a high bit rate is up to 8 MB. Five of them in a row do not fit the
    // queue's 32 MB at once: the free slots give back what they grew first, and a frame that
    // still would not fit is dropped rather than taking the queue over its bound.
    ASSERT_EQ(kLargestFrameBytes, 8u * 1024 * 1024);
    CDisplayQueue q;
    ASSERT_TRUE(q.Create(8, kDisplaySlotBytes));
    const uint64_t base = 8ull * kDisplaySlotBytes;
    EXPECT_EQ(q.CapacityBytes(), base);
    CFrameHolder holder;
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t i = 0; i < 5; ++i) frames.push_back(Pattern(kLargestFrameBytes - i * 1000u, i));

    // Queued one by one and taken at once: every one passes, through the same slot, which grew
    // once.
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(q.Push(Desc(frames[i], 1)), 1) << i;
        EXPECT_LE(q.CapacityBytes(), kDisplayQueueMaxBytes);
        ASSERT_EQ(q.Pop(holder), 1);
        ASSERT_EQ(holder.nLength, frames[i].size());
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), holder.Data()));
    }
    EXPECT_EQ(q.CapacityBytes(), base - kDisplaySlotBytes + kLargestFrameBytes);

    // Queued together: three fit beside the small slots, the fourth would pass 32 MB.
    int queued = 0;
    for (size_t i = 0; i < 4; ++i) queued += q.Push(Desc(frames[i], 0));
    EXPECT_EQ(queued, 3);
    EXPECT_LE(q.CapacityBytes(), kDisplayQueueMaxBytes);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(q.Pop(holder), 1);
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), holder.Data()));
    }
    // Small frames still pass while the large ones are queued; with the three grown slots
    // free again, the next large frame takes one of them without growing anything.
    const auto small = Pattern(1000, 5);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(q.Push(Desc(frames[i], 0)), 1);
    EXPECT_EQ(q.Push(Desc(small, 0)), 1);
    const uint64_t three = q.CapacityBytes();
    EXPECT_LE(three, kDisplayQueueMaxBytes);
    EXPECT_EQ(q.Flush(), 4u);
    EXPECT_EQ(q.FilledCount(), 0u);
    EXPECT_EQ(q.FreeCount(), 8u);
    EXPECT_EQ(q.Pop(holder), 0);

    // A free slot that grew gives its memory back when another must grow past the bound.
    CDisplayQueue q5;
    ASSERT_TRUE(q5.Create(5, kDisplaySlotBytes));
    ASSERT_EQ(q5.Push(Desc(frames[0], 1)), 1);  // grows a slot
    ASSERT_EQ(q5.Push(Desc(small, 0)), 1);
    ASSERT_EQ(q5.Push(Desc(frames[1], 0)), 1);  // grows a second
    ASSERT_EQ(q5.Push(Desc(frames[2], 0)), 1);  // and a third: 24 MB
    ASSERT_EQ(q5.Pop(holder), 1);               // the first grown slot is free again,
    ASSERT_EQ(q5.Pop(holder), 1);               // and above it the small one
    ASSERT_EQ(q5.Push(Desc(frames[3], 0)), 1);  // the small one grows, the free one shrinks
    EXPECT_LE(q5.CapacityBytes(), kDisplayQueueMaxBytes);
    EXPECT_EQ(q5.CapacityBytes(), 2ull * kDisplaySlotBytes + 3ull * kLargestFrameBytes);
    for (size_t i = 1; i < 4; ++i) {
        ASSERT_EQ(q5.Pop(holder), 1);
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), holder.Data())) << i;
    }
}

TEST(DisplayQueue, ArrivalTimeAndCodecTravelWithTheFrame) {
    CDisplayQueue q;
    ASSERT_TRUE(q.Create(4, kDisplaySlotBytes));
    const auto bytes = Pattern(200, 1);
    for (uint32_t i = 0; i < 3; ++i) {
        DisplayPushDesc d = Desc(bytes, i == 0);
        d.nArrivalMs = 0xFFFFFFF0u + i * 10;
        d.nCodec = i == 2 ? 1 : 4;
        ASSERT_EQ(q.Push(d), 1);
    }
    CFrameHolder holder;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(q.Pop(holder), 1);
        EXPECT_EQ(holder.nArrivalMs, 0xFFFFFFF0u + i * 10);
        EXPECT_EQ(holder.nCodec, i == 2 ? 1u : 4u);
    }
}

TEST(DisplayQueue, ConcurrentProducerAndConsumerKeepEveryFrameIntact) {
    CDisplayQueue q;
    ASSERT_TRUE(q.Create(5, kDisplaySlotBytes));
    constexpr int kFrames = 400;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<uint8_t> f;
        for (int i = 0; i < kFrames; ++i) {
            f.assign(100 + (i * 977) % 90000, static_cast<uint8_t>(i));
            while (q.Push(Desc(f, i % 10 == 0)) != 1) std::this_thread::yield();
        }
        done = true;
    });
    CFrameHolder holder;
    int next = 0;
    while (next < kFrames) {
        if (q.Pop(holder) != 1) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(holder.nLength, 100u + (next * 977) % 90000);
        ASSERT_EQ(holder.bKeyFrame, next % 10 == 0 ? 1u : 0u);
        ASSERT_EQ(holder.Data()[0], static_cast<uint8_t>(next));
        ASSERT_EQ(holder.Data()[holder.nLength - 1], static_cast<uint8_t>(next));
        ++next;
    }
    producer.join();
    EXPECT_TRUE(done.load());
}

}  // namespace
