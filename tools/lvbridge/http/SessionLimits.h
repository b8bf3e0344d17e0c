#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lvbridge {

// Counts the long-lived sessions (WebRTC, WebSockets) of each client address and of all, so no
// one client, and not all of them together, can hold more than their share. Any thread.
class SessionLimits {
public:
    SessionLimits(int perClient, int total) : m_perClient(perClient), m_total(total) {}

    // Held while the session lives: its release frees the place.
    using Ticket = std::shared_ptr<void>;
    // A ticket, or null when peer (or everyone) is at the limit.
    Ticket Acquire(const std::string& peer);

    int Open() const;
    int OpenOf(const std::string& peer) const;

private:
    void Release(const std::string& peer);

    const int m_perClient;
    const int m_total;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_open;
    int m_openTotal = 0;
    // Tickets outliving the limits object find it gone through this.
    std::shared_ptr<SessionLimits*> m_self = std::make_shared<SessionLimits*>(this);
};

}  // namespace lvbridge
