#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace lvbridge {

// The digest nonces this server handed out: each made from a secret of this process (a nonce
// of another server or of an earlier run is unknown here), bound to the connection it was
// given on, good for a limited time, and with the highest request count (nc) seen, so that a
// request sent again is refused. Thread-safe: clients are served on threads of their own.
class NonceStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxNonces = 4096;

    explicit NonceStore(std::chrono::seconds lifetime);

    // A new nonce for the connection (any stable pointer naming it).
    std::string Issue(const void* connection);

    enum class Verdict { Fresh, Unknown, Stale, OtherConnection, Replayed };
    // Whether nonce may be used on connection with count nc (0 when the client sends none:
    // then the nonce may be used again on its own connection until it expires). A fresh
    // count is remembered.
    Verdict Use(const std::string& nonce, const void* connection, uint64_t nc);

    // The connection is closed: its nonces go.
    void Forget(const void* connection);

private:
    struct Entry {
        const void* connection;
        Clock::time_point issued;
        uint64_t lastNc;
    };
    static Clock::time_point Now() { return Clock::now(); }
    void DropExpired(Clock::time_point now);

    std::chrono::seconds m_lifetime;
    std::string m_secret;
    uint64_t m_counter = 0;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

}  // namespace lvbridge
