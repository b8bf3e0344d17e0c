#pragma once

namespace platform {

// A descriptor that a poll(2) loop waits on beside its sockets, so another thread can end the
// wait at once (an eventfd). Signals that come before the loop drains it fold into one.
class WakeupSignal {
public:
    WakeupSignal();
    ~WakeupSignal();
    WakeupSignal(const WakeupSignal&) = delete;
    WakeupSignal& operator=(const WakeupSignal&) = delete;

    // The descriptor to poll for POLLIN; -1 when it could not be made (then waits end only by
    // their time-out).
    int Fd() const { return m_fd; }
    // Any thread, never blocks.
    void Signal();
    // The waiting thread, after poll reported the descriptor readable.
    void Drain();

private:
    int m_fd = -1;
};

}  // namespace platform
