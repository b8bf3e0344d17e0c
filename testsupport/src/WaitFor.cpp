/*
 * Polls a condition on the calling thread, either until it comes true or to see that it stays true
 * for a while.
 */
#include "testsupport/WaitFor.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool WaitFor(const std::function<bool()>& cond, int timeoutMs, int pollMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        // One last look after the deadline, so a condition that came true during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

bool HoldsFor(const std::function<bool()>& cond, int windowMs, int pollMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    while (std::chrono::steady_clock::now() < end) {
        if (!cond()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    // Checks at the window's end too, so even a window of 0 tests the condition once.
    return cond();
}

}  // namespace testsupport
