#pragma once

#include <atomic>
#include <cstdint>

namespace devclient {

// Which of the two handle kinds an allocator hands out. The kinds draw from disjoint ranges of
// the positive 32-bit numbers, so a login handle is never a valid live-view handle and the
// reverse: a handle of the wrong kind is simply not found.
enum class HandleKind { Login, Live };

// Hands out positive 32-bit handles of one kind, counting up through its range, and never the
// same one twice while the process runs, so a stale handle can never name a newer object.
// Answers 0 once the range is used up.
class HandleAllocator {
public:
    // Login handles 1 .. 0x3FFFFFFF, live-view handles 0x40000000 .. 0x7FFFFFFF.
    static constexpr int32_t kLoginFirst = 1;
    static constexpr int32_t kLiveFirst = 0x40000000;

    explicit HandleAllocator(HandleKind kind = HandleKind::Login)
        : m_next(kind == HandleKind::Login ? kLoginFirst : kLiveFirst),
          m_last(kind == HandleKind::Login ? kLiveFirst - 1 : INT32_MAX) {}

    static bool IsLoginHandle(int32_t handle) {
        return handle >= kLoginFirst && handle < kLiveFirst;
    }
    static bool IsLiveHandle(int32_t handle) { return handle >= kLiveFirst; }

    int32_t Next() {
        int32_t current = m_next.load(std::memory_order_relaxed);
        do {
            if (current <= 0) return 0;  // used up
        } while (!m_next.compare_exchange_weak(current, current == m_last ? -1 : current + 1,
                                               std::memory_order_relaxed));
        return current;
    }

private:
    std::atomic<int32_t> m_next;
    const int32_t m_last;
};

}  // namespace devclient
