#include "devclient/LinkPoller.h"

#include <cerrno>

#include "devclient/LinkThread.h"

namespace devclient {

namespace {
thread_local bool t_linkThread = false;
}  // namespace

bool OnLinkThread() { return t_linkThread; }
void MarkLinkThread() { t_linkThread = true; }

void LinkPoller::Begin(int wakeFd) {
    m_fds.clear();
    m_links.clear();
    m_hasWake = wakeFd >= 0;
    if (m_hasWake) m_fds.push_back(pollfd{wakeFd, POLLIN, 0});
    m_first = m_fds.size();
}

void LinkPoller::Add(DeviceSession* session, int32_t slot, int fd, short events, uint64_t serial) {
    m_fds.push_back(pollfd{fd, events, 0});
    m_links.push_back(Link{session, slot, serial});
}

int LinkPoller::Wait(int timeoutMs) {
    const int ready = ::poll(m_fds.data(), m_fds.size(), timeoutMs);
    if (ready < 0) {
        // EINTR is "nothing yet"; anything else cannot be told apart per socket: the pass sees
        // no socket ready, and the caller builds the set again.
        for (pollfd& p : m_fds) p.revents = 0;
        return errno == EINTR ? 0 : -1;
    }
    return ready;
}

LinkPoller::Ready LinkPoller::At(size_t i) const {
    const Link& l = m_links[i];
    return Ready{l.session, l.slot, l.serial, m_fds[i + m_first].revents};
}

}  // namespace devclient
