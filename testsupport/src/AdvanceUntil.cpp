/*
 * Moves a test clock forward in fixed steps until a condition holds or a limit of real time
 * passes, and returns how far the clock was moved.
 */
#include "testsupport/AdvanceUntil.h"

#include <chrono>
#include <thread>

namespace testsupport {

uint32_t AdvanceUntil(platform::TestClock& clock, const std::function<bool()>& done,
                      int timeoutMs, uint32_t stepMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t moved = 0;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        clock.Advance(stepMs);
        moved += stepMs;
        // Gives threads that react to the new clock value real time to run.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return moved;
}

}  // namespace testsupport
