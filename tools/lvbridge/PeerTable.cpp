/*
 * Limits how many connections an address may hold and makes it wait after repeated failed
 * authentications. Connect admits or refuses, Failure and Success move the failure count, and
 * Failure sets the blockedUntil time that Connect tests. Callers pass the time in, and pair each
 * admitted Connect with one Disconnect. Entries outlive their connections until Sweep removes
 * them.
 */
#include "PeerTable.h"

#include <algorithm>

namespace lvbridge {

PeerTable::Admission PeerTable::Connect(const std::string& peer, Clock::time_point now) {
    // A flood from ever new addresses cannot grow the table past its bound.
    if (m_peers.size() >= kMaxPeers && m_peers.count(peer) == 0) {
        return Admission::TooManyConnections;
    }
    Peer& p = m_peers[peer];
    if (now < p.blockedUntil) return Admission::BackingOff;
    if (p.connections >= m_rules.maxConnections) return Admission::TooManyConnections;
    ++p.connections;
    return Admission::Admitted;
}

void PeerTable::Disconnect(const std::string& peer) {
    auto it = m_peers.find(peer);
    // The test for zero keeps the unsigned count from wrapping to a huge value that would lock the
    // address out.
    if (it != m_peers.end() && it->second.connections > 0) --it->second.connections;
}

bool PeerTable::Failure(const std::string& peer, Clock::time_point now,
                        std::chrono::seconds& backoff) {
    Peer& p = m_peers[peer];
    // The window is fixed from its first failure, not sliding: with 60 seconds, a failure at
    // second 61 counts as the first of a new window.
    if (p.failures == 0 || now - p.windowStart > m_rules.failureWindow) {
        p.failures = 0;
        p.windowStart = now;
    }
    if (++p.failures < m_rules.maxFailures) return false;
    // A peer that comes back to failing soon after its last back-off waits twice as long.
    if (p.rounds > 0 && now - p.lastRound > m_rules.maxBackoff * 2) p.rounds = 0;
    // With the default rules the waits are 2, 4, 8 and so on to 256, then 300 seconds. Capping the
    // shift at 16 keeps the product from overflowing however many rounds pile up.
    const auto doubled = m_rules.firstBackoff * (1LL << std::min(p.rounds, 16));
    backoff = std::min<std::chrono::seconds>(doubled, m_rules.maxBackoff);
    p.blockedUntil = now + backoff;
    p.lastRound = now;
    ++p.rounds;
    p.failures = 0;
    return true;
}

void PeerTable::Success(const std::string& peer) {
    auto it = m_peers.find(peer);
    // Only failures is cleared: rounds stays, so the next back-off is still doubled.
    if (it != m_peers.end()) it->second.failures = 0;
}

void PeerTable::Sweep(Clock::time_point now) {
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        const Peer& p = it->second;
        // The time limits mirror those in Failure, so a dropped entry is one that Failure would
        // have reset anyway.
        const bool remembered = p.connections > 0 || now < p.blockedUntil ||
                                (p.failures > 0 && now - p.windowStart <= m_rules.failureWindow) ||
                                (p.rounds > 0 && now - p.lastRound <= m_rules.maxBackoff * 2);
        it = remembered ? std::next(it) : m_peers.erase(it);
    }
}

}  // namespace lvbridge
