#pragma once

#include <optional>

#include "platform/CriticalSection.h"

namespace transport {

// A platform critical section with a "deleted" flag, so that deleting it twice is harmless.
// Re-entrant: the owning thread may enter again and must leave as often as it entered.
// Callers enter and leave it directly; it also satisfies BasicLockable (std::lock_guard).
class CriticalSectionLock {
public:
    CriticalSectionLock() : m_cs(std::in_place) {}
    ~CriticalSectionLock() { Delete(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    // Entering a deleted lock does nothing: it only happens during teardown.
    void Enter() {
        if (m_cs) m_cs->Enter();
    }
    void Leave() {
        if (m_cs) m_cs->Leave();
    }
    void lock() { Enter(); }
    void unlock() { Leave(); }

    // Deletes the critical section (it must not be held). True the first time, false after.
    bool Delete() {
        if (m_bDeleted) return false;
        m_bDeleted = true;
        m_cs.reset();
        return true;
    }
    bool IsDeleted() const { return m_bDeleted; }

private:
    std::optional<platform::CriticalSection> m_cs;
    bool m_bDeleted = false;
};

}  // namespace transport
