#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace lvbridge {

struct PeerRules {
    size_t maxConnections = 32;  // connections of one address at once
    size_t maxFailures = 5;      // failed authentications within failureWindow ...
    std::chrono::seconds failureWindow{60};
    std::chrono::seconds firstBackoff{2};  // ... before the address waits this long, doubled
    std::chrono::seconds maxBackoff{300};  // at each further round up to this
};

// Per client address: its open connections and its failed authentications, with the back-off
// that follows too many of them. Used by one thread. Addresses without connections or recent
// failures are forgotten, so the table holds at most the addresses that are connected or were
// refused lately.
class PeerTable {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxPeers = 16384;
    explicit PeerTable(const PeerRules& rules) : m_rules(rules) {}

    enum class Admission { Admitted, TooManyConnections, BackingOff };
    // A new connection from peer: counted when admitted.
    Admission Connect(const std::string& peer, Clock::time_point now);
    void Disconnect(const std::string& peer);
    // A refused authentication; true when it starts the peer's back-off (seconds in backoff).
    bool Failure(const std::string& peer, Clock::time_point now, std::chrono::seconds& backoff);
    // An accepted authentication: the failure count starts again (a back-off running goes on).
    void Success(const std::string& peer);
    // Forgets addresses that have nothing left to remember.
    void Sweep(Clock::time_point now);
    size_t Size() const { return m_peers.size(); }

private:
    struct Peer {
        size_t connections = 0;
        size_t failures = 0;
        Clock::time_point windowStart{};
        Clock::time_point blockedUntil{};
        int rounds = 0;  // back-offs served, for the doubling
        Clock::time_point lastRound{};
    };
    PeerRules m_rules;
    std::map<std::string, Peer> m_peers;
};

}  // namespace lvbridge
