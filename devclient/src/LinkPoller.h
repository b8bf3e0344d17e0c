#pragma once

#include <poll.h>
#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devclient {

class DeviceSession;

// The link thread's wait set (epoll): the wake-up descriptor and the socket of every connected
// link of every listed session, each with the link it belongs to. The kernel keeps the set, so
// a wait costs the same for 2 links or 200; it is built again only when the links change. Used
// by the link thread alone; the vectors keep their capacity, so a steady set allocates nothing.
class LinkPoller {
public:
    LinkPoller();
    ~LinkPoller();
    LinkPoller(const LinkPoller&) = delete;
    LinkPoller& operator=(const LinkPoller&) = delete;

    // Starts a new set. wakeFd < 0: none.
    void Begin(int wakeFd);
    // slot: the link's slot in its session (-1 the login link); serial: its connection; events:
    // POLLIN, and POLLOUT while it has bytes to send.
    void Add(DeviceSession* session, int32_t slot, int fd, short events, uint64_t serial);
    // Hands the set to the kernel; call while the links cannot change (registry lock held).
    // False when that failed (Wait tries again).
    bool Commit() { return Register(); }
    // Waits up to timeoutMs (0: only looks) without any lock. Answers the number of ready
    // descriptors, 0 on time-out or an interrupted wait, -1 when the wait (or building the set)
    // failed. The set stays as it is for the next wait until Begin.
    int Wait(int timeoutMs);
    bool Woken() const { return m_woken; }

    struct Ready {
        DeviceSession* session;
        int32_t slot;
        uint64_t serial;
        short revents;  // as poll(2) reports them
    };
    // The links the last Wait found ready.
    size_t ReadyCount() const { return m_ready.size(); }
    const Ready& ReadyAt(size_t i) const { return m_ready[i]; }

private:
    struct Link {
        DeviceSession* session;
        int32_t slot;
        uint64_t serial;
        int fd;
        short events;
    };
    bool Register();

    int m_epoll = -1;
    int m_wakeFd = -1;
    bool m_dirty = true;  // the kernel's set is not the one Begin and Add described
    bool m_woken = false;
    std::vector<Link> m_links;
    std::vector<epoll_event> m_events;
    std::vector<Ready> m_ready;
};

}  // namespace devclient
