#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devclient {

class DeviceSession;

// The link thread's poll set: the wake-up descriptor first, then the socket of every connected
// link of every listed session, each with the link it belongs to. Used by the link thread
// alone; the vectors keep their capacity, so a steady set allocates nothing.
class LinkPoller {
public:
    // Starts a new set. wakeFd < 0: none.
    void Begin(int wakeFd);
    // slot: the link's slot in its session (-1 the login link); serial: its connection.
    void Add(DeviceSession* session, int32_t slot, int fd, short events, uint64_t serial);
    // Waits up to timeoutMs (0: only looks) without any lock. Answers the number of ready
    // descriptors, 0 on time-out or an interrupted wait, -1 when the wait failed. The set stays
    // as it is for the next wait until Begin.
    int Wait(int timeoutMs);
    bool Woken() const { return m_hasWake && m_fds[0].revents != 0; }

    struct Ready {
        DeviceSession* session;
        int32_t slot;
        uint64_t serial;
        short revents;
    };
    // The links whose sockets the last Wait found ready, in set order.
    size_t LinkCount() const { return m_links.size(); }
    bool IsReady(size_t i) const { return m_fds[i + m_first].revents != 0; }
    Ready At(size_t i) const;

private:
    struct Link {
        DeviceSession* session;
        int32_t slot;
        uint64_t serial;
    };
    std::vector<pollfd> m_fds;
    std::vector<Link> m_links;
    bool m_hasWake = false;
    size_t m_first = 0;
};

}  // namespace devclient
