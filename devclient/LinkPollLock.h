#pragma once

#include "platform/CriticalSection.h"
#include "platform/WakeupSignal.h"

namespace devclient {

// The registry lock, which every poll of a link holds, together with the wake-up of the thread
// that waits for the links' sockets. A thread that connects a link or queues bytes on one
// wakes that thread, so the new socket or the wish to send is in its next wait at once.
class LinkPollLock : public platform::CriticalSection {
public:
    // Any thread, with or without the lock.
    void Wake() { m_wakeup.Signal(); }
    // The waiting thread's side.
    platform::WakeupSignal& Wakeup() { return m_wakeup; }

private:
    platform::WakeupSignal m_wakeup;
};

}  // namespace devclient
