#include "platform/Event.h"

#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace platform {

namespace {

// All WaitForAny callers share one condition so that a Set on any event wakes them. Never
// destroyed: a detached timer thread may still set an event while the process exits.
std::mutex& AnyMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::condition_variable& AnyCv() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

// With a tick source installed (a test's clock), a time-out is counted on that source: the
// wait wakes in short real slices to read it. Without one (and for a zero time-out), the waits
// below are the plain ones.
constexpr auto kTickSlice = std::chrono::milliseconds(2);

bool TicksPassed(uint32_t start, uint32_t timeoutMs) {
    return static_cast<uint32_t>(platform::GetTickCount() - start) >= timeoutMs;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySet)
    : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::Set() {
    {
        // Notify under the lock: a waiter may destroy the event as soon as its wait returns,
        // so nothing of this object may be touched once the lock is released.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        if (m_manualReset) {
            m_cv.notify_all();
        } else {
            m_cv.notify_one();
        }
    }
    // Take the shared mutex so a WaitForAny between its check and its wait cannot miss this Set.
    { std::lock_guard<std::mutex> lock(AnyMutex()); }
    AnyCv().notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool Event::TryTakeLocked() {
    if (!m_set) return false;
    if (!m_manualReset) m_set = false;
    return true;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs == kInfinite) {
        m_cv.wait(lock, [this] { return m_set; });
    } else if (timeoutMs != 0 && TickSourceInstalled()) {
        const uint32_t start = GetTickCount();
        while (!m_cv.wait_for(lock, kTickSlice, [this] { return m_set; })) {
            if (TicksPassed(start, timeoutMs)) return false;
        }
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_set; })) {
        return false;
    }
    return TryTakeLocked();
}

int Event::WaitForAny(Event* const* events, size_t count, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool onTicks = timeoutMs != kInfinite && timeoutMs != 0 && TickSourceInstalled();
    const uint32_t startTicks = onTicks ? GetTickCount() : 0;
    std::unique_lock<std::mutex> anyLock(AnyMutex());
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            std::lock_guard<std::mutex> lock(events[i]->m_mutex);
            if (events[i]->TryTakeLocked()) return static_cast<int>(i);
        }
        if (timeoutMs == kInfinite) {
            AnyCv().wait(anyLock);
        } else if (onTicks) {
            if (AnyCv().wait_for(anyLock, kTickSlice) == std::cv_status::timeout &&
                TicksPassed(startTicks, timeoutMs)) {
                for (size_t i = 0; i < count; ++i) {
                    std::lock_guard<std::mutex> lock(events[i]->m_mutex);
                    if (events[i]->TryTakeLocked()) return static_cast<int>(i);
                }
                return -1;
            }
        } else if (AnyCv().wait_until(anyLock, deadline) == std::cv_status::timeout) {
            for (size_t i = 0; i < count; ++i) {
                std::lock_guard<std::mutex> lock(events[i]->m_mutex);
                if (events[i]->TryTakeLocked()) return static_cast<int>(i);
            }
            return -1;
        }
    }
}

}  // namespace platform
