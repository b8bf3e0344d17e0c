/*
 * Checks the lock, atomic, tick and thread id helpers. The lock tests cover re-entry by the owner
 * and exclusion of other threads; the contention tests compare final counts with the exact number
 * of operations. The tick tests install a process-wide source that reads a local atomic, and their
 * fixture removes it afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Atomic.h"
#include "platform/Clock.h"
#include "platform/CriticalSection.h"

namespace {

// Has to run on another thread, since the owner's own TryEnter succeeds by re-entry. The lock is
// given back at once if taken.
bool TryEnterFromOtherThread(platform::CriticalSection& cs) {
    bool entered = false;
    std::thread other([&] {
        entered = cs.TryEnter();
        if (entered) cs.Leave();
    });
    // The join comes before entered is read, so the result is final and there is no data race on
    // it.
    other.join();
    return entered;
}

TEST(CriticalSection, IsReEntrantAndFreeOnlyAfterAsManyLeaves) {
    platform::CriticalSection cs;
    cs.Enter();
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());  // a third level from the owner
    EXPECT_FALSE(TryEnterFromOtherThread(cs));
    cs.Leave();
    cs.Leave();
    // Three levels were entered and two left, so the owner still holds one; the next Leave frees
    // the lock.
    EXPECT_FALSE(TryEnterFromOtherThread(cs));
    cs.Leave();
    EXPECT_TRUE(TryEnterFromOtherThread(cs));
}

TEST(CriticalSection, ExcludesOtherThreads) {
    platform::CriticalSection cs;
    int64_t counter = 0;  // deliberately not atomic: the lock must protect it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<platform::CriticalSection> outer(cs);
                // Taken twice per round, so leaving the inner level must not let another thread in
                // before the outer one ends.
                std::lock_guard<platform::CriticalSection> inner(cs);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads times 20000 rounds; a lost update would make it smaller.
    EXPECT_EQ(counter, 80000);
}

TEST(Atomic, IncrementAndDecrementAnswerTheNewValueUnderContention) {
    std::atomic<int32_t> value{0};
    EXPECT_EQ(platform::AtomicIncrement(value), 1);
    EXPECT_EQ(platform::AtomicDecrement(value), 0);
    EXPECT_EQ(platform::AtomicDecrement(value), -1);
    // Starts again from 0, as the checks above left -1.
    value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) platform::AtomicIncrement(value);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(value.load(), 40000);
}

// The value is atomic because the source may be read from a thread other than the one changing it.
uint32_t FixedTick(void* user) { return *static_cast<std::atomic<uint32_t>*>(user); }

class TickSourceTest : public ::testing::Test {
protected:
    // Runs even when an assertion fails, so later tests do not read through a pointer to a
    // finished test's local variable.
    void TearDown() override { platform::SetTickSource(nullptr, nullptr); }
};

TEST_F(TickSourceTest, OverrideIsAnsweredAndUnsignedDifferenceSurvivesTheWrap) {
    std::atomic<uint32_t> fake{0xFFFFFFF0u};
    platform::SetTickSource(&FixedTick, &fake);
    const uint32_t then = platform::GetTickCount();
    EXPECT_EQ(then, 0xFFFFFFF0u);
    fake = 0x00000010u;  // 32 ms later, after the wrap
    const uint32_t now = platform::GetTickCount();
    EXPECT_EQ(now, 0x10u);
    // Modulo 2^32, 0x10 - 0xFFFFFFF0 is 0x20: 16 ticks up to the wrap and 16 after it.
    EXPECT_EQ(static_cast<uint32_t>(now - then), 0x20u);

    // The override is process-wide: another thread sees it too.
    uint32_t seen = 0;
    std::thread other([&] { seen = platform::GetTickCount(); });
    other.join();
    EXPECT_EQ(seen, 0x10u);
}

TEST_F(TickSourceTest, ClearingTheOverrideReturnsToTheSteadyClock) {
    std::atomic<uint32_t> fake{12345u};
    platform::SetTickSource(&FixedTick, &fake);
    platform::Sleep(30);
    // Real time passed during the Sleep, yet the answer stays at the installed value.
    EXPECT_EQ(platform::GetTickCount(), 12345u);
    platform::SetTickSource(nullptr, nullptr);
    const uint32_t t0 = platform::GetTickCount();
    platform::Sleep(30);
    const uint32_t elapsed = platform::GetTickCount() - t0;
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(CurrentThreadId, IsNonZeroStablePerThreadAndDistinctAcrossThreads) {
    const uint32_t mine = platform::CurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(platform::CurrentThreadId(), mine);
    std::vector<uint32_t> ids(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i) {
        // The index is captured by value, so each thread writes its own element and no lock is
        // needed.
        threads.emplace_back([&ids, i] {
            ids[i] = platform::CurrentThreadId();
            EXPECT_EQ(platform::CurrentThreadId(), ids[i]);
        });
    }
    for (auto& t : threads) t.join();
    std::set<uint32_t> distinct(ids.begin(), ids.end());
    distinct.insert(mine);
    // Four threads plus this one must give 5 different ids; a shared id would shrink the set.
    EXPECT_EQ(distinct.size(), ids.size() + 1);
    EXPECT_EQ(distinct.count(0u), 0u);
}

}  // namespace
