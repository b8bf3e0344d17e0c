#pragma once

#include <cstdint>

#include "transport/AX_IAddRefAble.h"

namespace transport {

// A counted lock. Lock and Unlock answer 0.
class CNewMutex : public AX_IAddRefAble {
public:
    virtual int32_t Lock() = 0;
    virtual int32_t Unlock() = 0;

protected:
    ~CNewMutex() override = default;
};

// Holds a CNewMutex for a scope; Unlock/Lock let a caller step out of it for a moment.
class MutexGuard {
public:
    explicit MutexGuard(CNewMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexGuard() {
        if (m_bHeld) m_mutex.Unlock();
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    void Unlock() {
        m_mutex.Unlock();
        m_bHeld = false;
    }
    void Lock() {
        m_mutex.Lock();
        m_bHeld = true;
    }

private:
    CNewMutex& m_mutex;
    bool m_bHeld = true;
};

}  // namespace transport
