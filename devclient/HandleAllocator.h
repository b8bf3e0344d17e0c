#pragma once

#include <atomic>
#include <cstdint>

namespace devclient {

// Hands out positive 32-bit handles 1, 2, 3, ... and never the same one twice while the process
// runs, so a stale handle can never name a newer object. Answers 0 once the range is used up.
class HandleAllocator {
public:
    int32_t Next() {
        int32_t current = m_next.load(std::memory_order_relaxed);
        do {
            if (current <= 0) return 0;
        } while (!m_next.compare_exchange_weak(current, current == INT32_MAX ? -1 : current + 1,
                                               std::memory_order_relaxed));
        return current;
    }

private:
    std::atomic<int32_t> m_next{1};
};

}  // namespace devclient
