#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/RefCounted.h"
#include "platform/RefPtr.h"

namespace {

using platform::RefPtr;

// Counts its destructions in a counter that outlives it.
class Probe : public platform::RefCounted {
public:
    explicit Probe(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}

protected:
    ~Probe() override { ++m_destroyed; }

private:
    std::atomic<int>& m_destroyed;
};

class DerivedProbe : public Probe {
public:
    using Probe::Probe;
};

// A count of the other kind the pointer serves: starting at 0, the holder adds the first
// reference (as the transport's counted objects do).
class ZeroStartProbe {
public:
    explicit ZeroStartProbe(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    void AddRef() { ++m_count; }
    void Release() {
        if (--m_count <= 0) delete this;
    }
    int Count() const { return m_count; }

private:
    ~ZeroStartProbe() { ++m_destroyed; }
    std::atomic<int>& m_destroyed;
    int m_count = 0;
};

TEST(RefPtr, AdoptCopyMoveAndResetCountEachReferenceOnce) {
    std::atomic<int> destroyed{0};
    RefPtr<Probe> a = RefPtr<Probe>::Adopt(new Probe(destroyed));
    EXPECT_EQ(a->RefCount(), 1);
    {
        RefPtr<Probe> b = a;  // copy: a second reference
        EXPECT_EQ(a->RefCount(), 2);
        RefPtr<Probe> c = std::move(b);  // move: passed on, not added
        EXPECT_FALSE(b);
        EXPECT_EQ(c.get(), a.get());
        EXPECT_EQ(a->RefCount(), 2);
    }
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(destroyed.load(), 0);
    a.reset();
    EXPECT_FALSE(a);
    EXPECT_EQ(destroyed.load(), 1);
    a.reset();  // a second reset of a null pointer gives back nothing
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefPtr, AssignmentGivesBackTheOldObjectAndSurvivesSelfAssignment) {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    RefPtr<Probe> p = RefPtr<Probe>::Adopt(new Probe(first));
    RefPtr<Probe>& same = p;
    p = same;  // self-assignment: the object stays, the count too
    ASSERT_TRUE(p);
    EXPECT_EQ(p->RefCount(), 1);
    EXPECT_EQ(first.load(), 0);
    RefPtr<Probe> other = RefPtr<Probe>::Adopt(new Probe(second));
    p = other;
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(other->RefCount(), 2);
    p = std::move(other);
    EXPECT_EQ(p->RefCount(), 1);
    p = nullptr;
    EXPECT_EQ(second.load(), 1);
}

TEST(RefPtr, ShareDetachAndConversionKeepTheCountRight) {
    std::atomic<int> destroyed{0};
    RefPtr<DerivedProbe> derived = RefPtr<DerivedProbe>::Adopt(new DerivedProbe(destroyed));
    RefPtr<Probe> base = derived;  // converting copy
    EXPECT_EQ(base->RefCount(), 2);
    RefPtr<Probe> moved = std::move(derived);  // converting move
    EXPECT_FALSE(derived);
    EXPECT_EQ(moved->RefCount(), 2);
    EXPECT_TRUE(moved == base);
    RefPtr<Probe> shared = RefPtr<Probe>::Share(base.get());
    EXPECT_EQ(base->RefCount(), 3);
    Probe* raw = shared.Detach();  // the reference leaves with the plain pointer
    EXPECT_FALSE(shared);
    EXPECT_EQ(base->RefCount(), 3);
    RefPtr<Probe> back = RefPtr<Probe>::Adopt(raw);
    EXPECT_EQ(base->RefCount(), 3);
    back.reset();
    moved.reset();
    EXPECT_EQ(destroyed.load(), 0);
    base.reset();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_FALSE(RefPtr<Probe>::Share(nullptr));
}

TEST(RefPtr, HoldsObjectsWhoseCountStartsAtZero) {
    std::atomic<int> destroyed{0};
    auto* object = new ZeroStartProbe(destroyed);
    RefPtr<ZeroStartProbe> p = RefPtr<ZeroStartProbe>::Share(object);
    EXPECT_EQ(object->Count(), 1);
    {
        RefPtr<ZeroStartProbe> q = p;
        EXPECT_EQ(object->Count(), 2);
    }
    EXPECT_EQ(object->Count(), 1);
    p.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefPtr, ConcurrentCopiesDestroyEachObjectExactlyOnce) {
    // Threads copy and drop pointers to shared objects, then race the final releases; every
    // object must go exactly once, and never while a thread still holds it.
    constexpr int kObjects = 200;
    constexpr int kThreads = 4;
    std::atomic<int> destroyed{0};
    std::vector<RefPtr<Probe>> objects;
    for (int i = 0; i < kObjects; ++i) objects.push_back(RefPtr<Probe>::Adopt(new Probe(destroyed)));
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&objects] {
                for (int round = 0; round < 50; ++round) {
                    for (const RefPtr<Probe>& p : objects) {
                        RefPtr<Probe> copy = p;
                        copy.reset();
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(destroyed.load(), 0);
    std::vector<std::vector<RefPtr<Probe>>> copies(kThreads, objects);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&copies, t] { copies[static_cast<size_t>(t)].clear(); });
    }
    objects.clear();
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), kObjects);
}

}  // namespace
