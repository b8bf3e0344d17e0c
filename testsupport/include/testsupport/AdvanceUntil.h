#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace testsupport {

// Moves clock on by stepMs every real millisecond until done() holds or timeoutMs of real time
// have passed; answers how far it moved the clock. A test of a long limit runs this on a thread
// while the code under test waits: the limit passes in milliseconds, and the answer shows that
// the wait did not end before the clock had passed it. Any clock with Advance(ms) will do (the
// platform's TestClock), so this part of the kit links nothing of the product.
template <typename Clock>
uint32_t AdvanceUntil(Clock& clock, const std::function<bool()>& done, int timeoutMs,
                      uint32_t stepMs = 100) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t moved = 0;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        clock.Advance(stepMs);
        moved += stepMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return moved;
}

}  // namespace testsupport
