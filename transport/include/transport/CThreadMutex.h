#pragma once

#include "platform/CriticalSection.h"
#include "transport/CNewMutex.h"

namespace transport {

// A real, re-entrant lock: the owning thread may Lock again and must Unlock as often.
// Re-entrancy matters: the TCP client's poll closes the connection while holding the lock.
class CThreadMutex : public CNewMutex {
public:
    int32_t Lock() override {
        m_cs.Enter();
        return 0;
    }
    int32_t Unlock() override {
        m_cs.Leave();
        return 0;
    }

protected:
    // The member critical section goes before the base's count lock.
    ~CThreadMutex() override = default;

private:
    platform::CriticalSection m_cs;
};

}  // namespace transport
