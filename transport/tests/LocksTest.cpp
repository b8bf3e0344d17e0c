/*
 * Exercises the shared reference count and the locks built on it. The probes count their
 * destructor runs in an atomic that lives outside them, so a test can still read it after the
 * object has deleted itself. Objects start at a count of zero and are made with new, because the
 * final Release destroys them. The lock tests use a second thread to tell a lock that blocks from
 * one that does not.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "transport/AX_IAddRefAble.h"
#include "transport/src/CNullMutex.h"
#include "transport/CThreadMutex.h"
#include "transport/CriticalSectionLock.h"

namespace {

using transport::AX_IAddRefAble;

// Counts its destructions in a counter that outlives it.
class Probe : public AX_IAddRefAble {
public:
    explicit Probe(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}

protected:
    // Protected, so a test cannot delete a Probe or put one on the stack; it has to go through
    // Release.
    ~Probe() override { ++m_destroyed; }

private:
    std::atomic<int>& m_destroyed;
};

class ProbeMutex : public transport::CThreadMutex {
public:
    explicit ProbeMutex(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}

protected:
    ~ProbeMutex() override { ++m_destroyed; }

private:
    std::atomic<int>& m_destroyed;
};

TEST(AX_IAddRefAble, StartsAtZeroAndTheLastReleaseDestroysOnce) {
    std::atomic<int> destroyed{0};
    auto* object = new Probe(destroyed);
    EXPECT_EQ(object->RefCount(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(AX_IAddRefAble, ReleaseOfAnUncountedObjectDestroysIt) {
    std::atomic<int> destroyed{0};
    auto* object = new Probe(destroyed);
    EXPECT_EQ(object->Release(), 0);  // count -1: destroyed, answered as 0
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(AX_IAddRefAble, ConcurrentReferencesDestroyExactlyOnce) {
    // Many threads take and drop references on shared objects; each must be destroyed exactly
    // once, by the final release, and never while a thread still holds a reference.
    constexpr int kObjects = 200;
    constexpr int kThreads = 4;
    std::atomic<int> destroyed{0};
    std::vector<Probe*> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(new Probe(destroyed));
        objects.back()->AddRef();  // the creator's reference
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread makes 50 passes over the 200 objects. The creator's reference keeps every
        // count at one or more, so none of these releases may destroy anything.
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                for (Probe* p : objects) {
                    p->AddRef();
                    p->Release();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 0);
    // Now race the final releases: every object gets kThreads + 1 references dropped at once.
    for (Probe* p : objects) {
        // Raises each count from 1 to 5: one reference for each of the four threads and the
        // creator's own.
        for (int t = 0; t < kThreads; ++t) p->AddRef();
    }
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (Probe* p : objects) p->Release();
        });
    }
    // The main thread drops the fifth reference while the others are still running, so any of the
    // five may turn out to be the last one.
    for (Probe* p : objects) p->Release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), kObjects);
}

TEST(CriticalSectionLock, DeletesItsCriticalSectionOnlyOnce) {
    transport::CriticalSectionLock lock;
    EXPECT_FALSE(lock.IsDeleted());
    lock.Enter();
    lock.Enter();
    lock.Leave();
    lock.Leave();
    EXPECT_TRUE(lock.Delete());
    EXPECT_TRUE(lock.IsDeleted());
    EXPECT_FALSE(lock.Delete());
    // The destructor that follows finds it deleted and does nothing.
}

TEST(CThreadMutex, IsReEntrantAndBlocksOthersUntilTheLastUnlock) {
    std::atomic<int> destroyed{0};
    auto* mutex = new ProbeMutex(destroyed);
    mutex->AddRef();
    EXPECT_EQ(mutex->Lock(), 0);
    EXPECT_EQ(mutex->Lock(), 0);  // same thread again: must not deadlock
    std::atomic<bool> otherHas{false};
    std::thread other([&] {
        mutex->Lock();
        otherHas = true;
        mutex->Unlock();
    });
    // Gives the other thread time to reach its Lock call, so the check that follows can notice a
    // lock that failed to keep it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHas.load());
    EXPECT_EQ(mutex->Unlock(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHas.load()) << "free after one of two unlocks";
    EXPECT_EQ(mutex->Unlock(), 0);
    // The join can finish because the second Unlock matched the second Lock; the flag is read
    // after it, when the other thread is surely done.
    other.join();
    EXPECT_TRUE(otherHas.load());
    EXPECT_EQ(mutex->Release(), 0);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(CNullMutex, NeverBlocks) {
    transport::CNewMutex* mutex = new transport::CNullMutex;
    mutex->AddRef();
    EXPECT_EQ(mutex->Lock(), 0);
    std::atomic<bool> otherHas{false};
    std::thread other([&] {
        EXPECT_EQ(mutex->Lock(), 0);
        otherHas = true;
        EXPECT_EQ(mutex->Unlock(), 0);
    });
    // The main thread still has its own Lock outstanding here. With a lock that really excludes,
    // the other thread would wait for it and this join would never return.
    other.join();
    EXPECT_TRUE(otherHas.load());
    EXPECT_EQ(mutex->Unlock(), 0);
    EXPECT_EQ(mutex->Release(), 0);
}

}  // namespace
