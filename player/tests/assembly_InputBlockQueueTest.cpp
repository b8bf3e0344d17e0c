#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "assembly_Fixtures.h"
#include "player/src/CInputBlockQueue.h"

namespace {

using assembly_test::Pattern;
constexpr size_t kBlock = CInputBlockQueue::kBlockSize;

TEST(AssemblyInputBlockQueue, OnlyWholeBlocksReachTheReader) {
    CInputBlockQueue q;
    const std::vector<uint8_t> bytes = Pattern(2 * kBlock, 1);
    ASSERT_TRUE(q.Append(bytes.data(), kBlock - 1));
    EXPECT_FALSE(q.HasBlock());
    EXPECT_EQ(q.FrontBlock(), nullptr);
    EXPECT_EQ(q.DataSize(), kBlock - 1);
    ASSERT_TRUE(q.Append(bytes.data() + kBlock - 1, 1));
    ASSERT_TRUE(q.HasBlock());
    EXPECT_EQ(q.FrontSize(), kBlock);
    EXPECT_EQ(std::memcmp(q.FrontBlock(), bytes.data(), kBlock), 0);
    // A chunk that crosses the block boundary continues in the next block, in order.
    ASSERT_TRUE(q.Append(bytes.data() + kBlock, kBlock));
    EXPECT_EQ(q.QueuedBlocks(), 2u);
    q.ReleaseFront();
    EXPECT_EQ(std::memcmp(q.FrontBlock(), bytes.data() + kBlock, kBlock), 0);
    q.ReleaseFront();
    EXPECT_FALSE(q.HasBlock());
    EXPECT_EQ(q.DataSize(), 0u);
}

TEST(AssemblyInputBlockQueue, SixtyFourQueuedBlocksWithoutSpareRefuseMore) {
    CInputBlockQueue q(32, 64);
    const std::vector<uint8_t> block = Pattern(kBlock, 2);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(q.Append(block.data(), kBlock)) << i;
    EXPECT_EQ(q.QueuedBlocks(), 64u);
    EXPECT_FALSE(q.Append(block.data(), 1));
    EXPECT_EQ(q.DataSize(), 64 * kBlock);

    // One released block becomes a spare, which may be filled even at the limit.
    q.ReleaseFront();
    EXPECT_EQ(q.SpareBlocks(), 1u);
    ASSERT_TRUE(q.Append(block.data(), 100));
    // The spare is the current block now: more than it holds fails, but its part stays.
    EXPECT_FALSE(q.Append(block.data(), 2 * kBlock));
    EXPECT_EQ(q.QueuedBlocks(), 64u);
    EXPECT_EQ(q.DataSize(), 64 * kBlock);  // 63 untouched + the refilled one (100 + 3996)

    // Draining leaves exactly the bytes counted, never an underflowing count.
    while (q.HasBlock()) q.ReleaseFront();
    EXPECT_EQ(q.DataSize(), 0u);
    EXPECT_EQ(q.SpareBlocks(), 32u);  // the keep limit; the rest were freed
}

TEST(AssemblyInputBlockQueue, ClearDropsQueuedAndPartialBytes) {
    CInputBlockQueue q;
    const std::vector<uint8_t> bytes = Pattern(3 * kBlock + 10, 3);
    ASSERT_TRUE(q.Append(bytes.data(), bytes.size()));
    q.Clear();
    EXPECT_FALSE(q.HasBlock());
    EXPECT_EQ(q.DataSize(), 0u);
    // The partial block went too: 4086 more bytes do not complete a block.
    ASSERT_TRUE(q.Append(bytes.data(), kBlock - 10));
    EXPECT_FALSE(q.HasBlock());
}

TEST(AssemblyInputBlockQueue, FlushQueuesTheShortTail) {
    CInputBlockQueue q;
    const std::vector<uint8_t> bytes = Pattern(kBlock + 7, 4);
    ASSERT_TRUE(q.Append(bytes.data(), bytes.size()));
    q.ReleaseFront();
    q.Flush();
    ASSERT_TRUE(q.HasBlock());
    EXPECT_EQ(q.FrontSize(), 7u);
    EXPECT_EQ(std::memcmp(q.FrontBlock(), bytes.data() + kBlock, 7), 0);
}

TEST(AssemblyInputBlockQueue, ReaderSeesEveryByteInOrderUnderConcurrentAppends) {
    CInputBlockQueue q;
    constexpr size_t kBlocks = 300;
    const std::vector<uint8_t> bytes = Pattern(kBlocks * kBlock, 5);
    size_t refusals = 0;
    std::thread writer([&] {
        // Whole aligned blocks: a refusal then copies nothing, so the block is simply resent.
        for (size_t i = 0; i < kBlocks; ++i) {
            while (!q.Append(bytes.data() + i * kBlock, kBlock)) {
                ++refusals;
                std::this_thread::yield();
            }
        }
    });
    std::vector<uint8_t> got;
    got.reserve(bytes.size());
    while (got.size() < bytes.size()) {
        if (!q.HasBlock()) {
            std::this_thread::yield();
            continue;
        }
        got.insert(got.end(), q.FrontBlock(), q.FrontBlock() + q.FrontSize());
        q.ReleaseFront();
    }
    writer.join();
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(q.DataSize(), 0u);
    EXPECT_LE(q.SpareBlocks(), 32u);
}

}  // namespace
