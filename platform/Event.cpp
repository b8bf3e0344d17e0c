#include "platform/Event.h"

#include <chrono>
#include <thread>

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
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_set; })) {
        return false;
    }
    return TryTakeLocked();
}

int Event::WaitForAny(Event* const* events, size_t count, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> anyLock(AnyMutex());
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            std::lock_guard<std::mutex> lock(events[i]->m_mutex);
            if (events[i]->TryTakeLocked()) return static_cast<int>(i);
        }
        if (timeoutMs == kInfinite) {
            AnyCv().wait(anyLock);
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
