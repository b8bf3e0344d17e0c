#include "platform/WakeupSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

WakeupSignal::WakeupSignal() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeupSignal::~WakeupSignal() {
    if (m_fd >= 0) ::close(m_fd);
}

void WakeupSignal::Signal() {
    if (m_fd < 0) return;
    const uint64_t one = 1;
    // EAGAIN means the counter is saturated: the waiter is woken anyway.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeupSignal::Drain() {
    if (m_fd < 0) return;
    uint64_t count = 0;
    while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace platform
