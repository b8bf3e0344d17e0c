#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A clock that stands still until its owner moves it. While one lives, GetTickCount answers
// its time and every timed wait of Event counts its time-out on it, so a test of a 10 s limit
// moves the clock instead of waiting. One at a time per process.
class TestClock {
public:
    TestClock();  // installs itself, starting at the current tick
    ~TestClock();  // goes back to the steady clock
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void Advance(uint32_t ms) { m_now.fetch_add(ms, std::memory_order_acq_rel); }
    uint32_t Now() const { return m_now.load(std::memory_order_acquire); }

private:
    static uint32_t Read(void* self);

    std::atomic<uint32_t> m_now;
};

}  // namespace platform
