/*
 * Checks how reference-counted blocks travel between a caller, a FIFO list and the pool that
 * recycles them. A block comes out of Take with no reference, so each test adds one before the
 * Release that sends the block back. FreeCount shows when a block has really returned, which
 * happens at the release that brings its count to zero and not earlier.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "transport/DataRow.h"
#include "transport/DataRowPool.h"

namespace {

using transport::DataRow;
using transport::DataRowPool;

TEST(DataRowPool, ReleasedBlocksComeBackOldestFirstAndAreReused) {
    DataRowPool pool;
    EXPECT_EQ(pool.FreeCount(), 0u);
    DataRow* a = pool.Take();
    DataRow* b = pool.Take();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->pool, &pool);
    a->AddRef();
    b->AddRef();
    b->AddRef();
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(pool.FreeCount(), 1u);
    EXPECT_EQ(b->Release(), 1);  // still referenced: stays out
    EXPECT_EQ(pool.FreeCount(), 1u);
    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(pool.FreeCount(), 2u);
    // Oldest free first, and no new block while free ones exist.
    EXPECT_EQ(pool.Take(), a);
    EXPECT_EQ(pool.Take(), b);
    EXPECT_EQ(pool.FreeCount(), 0u);
    // Both blocks are out of the pool with a count of zero, so one AddRef and Release pair each
    // puts them back before the pool goes.
    a->AddRef();
    a->Release();
    b->AddRef();
    b->Release();
    // The pool destroys its free blocks (LeakSanitizer checks it).
}

TEST(DataRowPool, ARecycledBlockForgetsTheCallersBuffer) {
    DataRowPool pool;
    DataRow* row = pool.Take();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    row->AddRef();
    row->cursor = bytes;
    row->remaining = sizeof bytes;
    row->Release();
    DataRow* again = pool.Take();
    ASSERT_EQ(again, row);
    EXPECT_EQ(again->cursor, nullptr);
    EXPECT_EQ(again->remaining, 0u);
    again->AddRef();
    again->Release();
}

TEST(DataRow, WithoutAPoolTheLastReleaseDestroysIt) {
    DataRow* row = new DataRow;
    row->AddRef();
    EXPECT_EQ(row->Release(), 0);  // freed: LeakSanitizer would report it otherwise
}

TEST(DataRowPool, BlocksMayBeReleasedFromAnyThread) {
    DataRowPool pool;
    constexpr int kBlocks = 64;
    std::vector<DataRow*> rows;
    for (int round = 0; round < 20; ++round) {
        rows.clear();
        for (int i = 0; i < kBlocks; ++i) {
            rows.push_back(pool.Take());
            rows.back()->AddRef();
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Thread t releases blocks t, t + 4, t + 8 and so on, 16 per thread, so no block is
            // released twice while all four threads return blocks to the same pool.
            threads.emplace_back([&rows, t] {
                for (int i = t; i < kBlocks; i += 4) rows[i]->Release();
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(pool.FreeCount(), static_cast<size_t>(kBlocks));
    }
}

TEST(DataRowList, KeepsQueueOrder) {
    DataRowPool pool;
    transport::DataRowList list;
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.PopFront(), nullptr);
    DataRow* rows[3] = {pool.Take(), pool.Take(), pool.Take()};
    for (DataRow* r : rows) list.PushBack(r);
    EXPECT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.Front(), rows[0]);
    EXPECT_EQ(list.PopFront(), rows[0]);
    // A block that was popped can be queued again while others are still linked: it joins the
    // tail, so the order becomes 1, 2, 0.
    list.PushBack(rows[0]);
    EXPECT_EQ(list.PopFront(), rows[1]);
    EXPECT_EQ(list.PopFront(), rows[2]);
    EXPECT_EQ(list.PopFront(), rows[0]);
    EXPECT_TRUE(list.Empty());
    for (DataRow* r : rows) {
        r->AddRef();
        r->Release();
    }
}

}  // namespace
