/*
 * Waits on the wake-up descriptor and the link sockets through epoll and turns what the kernel
 * reports into records that name the link. A round starts with Begin, then one Add per link, then
 * Commit; Wait can then be repeated on the same set, and its results last until the next Wait. The
 * kernel knows a link only by its index in m_links.
 */
#include "LinkPoller.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "LinkThread.h"

namespace devclient {

namespace {
thread_local bool t_linkThread = false;

// The wake-up descriptor's tag; links are tagged with their index.
constexpr uint64_t kWakeTag = std::numeric_limits<uint64_t>::max();

short ToPoll(uint32_t e) {
    short r = 0;
    if (e & EPOLLIN) r |= POLLIN;
    if (e & EPOLLOUT) r |= POLLOUT;
    if (e & EPOLLHUP) r |= POLLHUP;
    if (e & EPOLLERR) r |= POLLERR;
    return r;
}
}  // namespace

bool OnLinkThread() { return t_linkThread; }
void MarkLinkThread() { t_linkThread = true; }

LinkPoller::LinkPoller() = default;

LinkPoller::~LinkPoller() {
    if (m_epoll >= 0) ::close(m_epoll);
}

void LinkPoller::Begin(int wakeFd) {
    m_links.clear();
    m_wakeFd = wakeFd;
    m_dirty = true;
}

// Begin has to come first: only it marks the set as changed.
void LinkPoller::Add(DeviceSession* session, int32_t slot, int fd, short events, uint64_t serial) {
    m_links.push_back(Link{session, slot, serial, fd, events});
}

bool LinkPoller::Register() {
    // A fresh set: descriptors of closed links may have been reused for others meanwhile.
    if (m_epoll >= 0) ::close(m_epoll);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) return false;
    if (m_wakeFd >= 0) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = kWakeTag;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &e) != 0) return false;
    }
    for (size_t i = 0; i < m_links.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN | ((m_links[i].events & POLLOUT) != 0 ? EPOLLOUT : 0u);
        // The index stays right because m_links is emptied only by Begin, which forces a new
        // registration before the next wait.
        e.data.u64 = i;
        // A socket that went away since it was collected is simply not waited on.
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_links[i].fd, &e);
    }
    // One place more than there are links, for the wake-up descriptor; epoll_wait also refuses a
    // size of 0.
    m_events.resize(m_links.size() + 1);
    // Reached only on success, so that after a failure the next Wait registers again.
    m_dirty = false;
    return true;
}

int LinkPoller::Wait(int timeoutMs) {
    m_ready.clear();
    m_woken = false;
    if (m_dirty && !Register()) return -1;
    const int n =
        ::epoll_wait(m_epoll, m_events.data(), static_cast<int>(m_events.size()), timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int k = 0; k < n; ++k) {
        const epoll_event& e = m_events[static_cast<size_t>(k)];
        if (e.data.u64 == kWakeTag) {
            m_woken = true;
            continue;
        }
        if (e.data.u64 >= m_links.size()) continue;
        const Link& l = m_links[e.data.u64];
        m_ready.push_back(Ready{l.session, l.slot, l.serial, ToPoll(e.events)});
    }
    // Counts the wake-up too: two ready links and a wake-up answer 3, while ReadyCount is 2.
    return n;
}

}  // namespace devclient
