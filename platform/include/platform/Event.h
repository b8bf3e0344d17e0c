#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A manual- or auto-reset event. An auto-reset event releases one waiter per Set and
// resets itself; a manual-reset event stays signalled until Reset.
class Event {
public:
    Event(bool manualReset, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits up to timeoutMs (kInfinite: no limit). True when the event was signalled.
    bool Wait(uint32_t timeoutMs);
    bool IsSet() const;

    // Waits until any of the events is signalled; answers its index, or -1 on time-out.
    // An auto-reset event that wakes the caller is reset.
    static int WaitForAny(Event* const* events, size_t count, uint32_t timeoutMs);

private:
    bool TryTakeLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    const bool m_manualReset;
    bool m_set;
};

}  // namespace platform
