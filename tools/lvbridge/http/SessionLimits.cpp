/*
 * Hands out tickets for long-lived sessions and keeps the counts per peer and in total under one
 * mutex; dropping a ticket's last copy gives its place back.
 */
#include "SessionLimits.h"

namespace lvbridge {

SessionLimits::Ticket SessionLimits::Acquire(const std::string& peer) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        int& mine = m_open[peer];
        if (mine >= m_perClient || m_openTotal >= m_total) {
            // The lookup above created a zero entry for an unknown peer; a refusal removes it, so
            // the map holds only peers with open sessions.
            if (mine == 0) m_open.erase(peer);
            return nullptr;
        }
        ++mine;
        ++m_openTotal;
    }
    std::weak_ptr<SessionLimits*> owner = m_self;
    return Ticket(new int(0), [owner, peer](void* p) {
        delete static_cast<int*>(p);
        if (const auto limits = owner.lock()) (*limits)->Release(peer);
    });
}

void SessionLimits::Release(const std::string& peer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_open.find(peer);
    if (it == m_open.end()) return;
    if (--it->second <= 0) m_open.erase(it);
    if (m_openTotal > 0) --m_openTotal;
}

int SessionLimits::Open() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_openTotal;
}

int SessionLimits::OpenOf(const std::string& peer) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_open.find(peer);
    return it == m_open.end() ? 0 : it->second;
}

}  // namespace lvbridge
