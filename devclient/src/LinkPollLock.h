#pragma once

#include <atomic>
#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/WakeupSignal.h"

namespace devclient {

// The registry lock, which every poll of a link holds, together with the wake-up of the thread
// that waits for the links' sockets. A thread that connects a link or queues bytes on one
// wakes that thread, so the new socket or the wish to send is in its next wait at once.
class LinkPollLock : public platform::CriticalSection {
public:
    // Any thread, with or without the lock: a link was connected, closed or lost, bytes were
    // queued, or the session list changed.
    void Wake() {
        m_changes.fetch_add(1);
        m_wakeup.Signal();
    }
    // The waiting thread's side. Changes counts the Wakes: while it stays the same, the set of
    // sockets and what to wait for on each stay what they were.
    platform::WakeupSignal& Wakeup() { return m_wakeup; }
    uint64_t Changes() const { return m_changes.load(); }

private:
    platform::WakeupSignal m_wakeup;
    std::atomic<uint64_t> m_changes{0};
};

}  // namespace devclient
