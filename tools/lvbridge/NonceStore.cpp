/*
 * Hands out digest nonces and judges them when they come back. Issue stores an entry under the
 * nonce's text, Use looks it up and moves its request count forward, and Forget removes what a
 * closed connection leaves behind. These three take m_mutex for their whole body, so looking up,
 * deciding and changing are one step among threads. The secret is filled once in the constructor,
 * before any nonce can be made.
 */
#include "NonceStore.h"

#include <glib.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>

namespace lvbridge {

NonceStore::NonceStore(std::chrono::seconds lifetime) : m_lifetime(lifetime) {
    unsigned char secret[32];
    size_t got = 0;
    while (got < sizeof secret) {
        // getrandom may give fewer bytes than asked, or -1 when a signal interrupts it, so the
        // loop adds up positive counts until all 32 are in.
        const ssize_t n = getrandom(secret + got, sizeof secret - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    // The length is given because a zero byte in the secret would otherwise end the string early.
    m_secret.assign(reinterpret_cast<char*>(secret), sizeof secret);
    std::memset(secret, 0, sizeof secret);
}

std::string NonceStore::Issue(const void* connection) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const Clock::time_point now = Now();
    DropExpired(now);
    // Full of live nonces (a flood of challenges): the oldest goes; its client is asked again.
    if (m_entries.size() >= kMaxNonces) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->second.issued < oldest->second.issued) oldest = it;
        }
        m_entries.erase(oldest);
    }
    const uint64_t serial = ++m_counter;
    char head[17];
    // Sixteen hex digits and the terminator fill head exactly: serial 26 becomes 000000000000001a.
    std::snprintf(head, sizeof head, "%016llx", static_cast<unsigned long long>(serial));
    // Unguessable and this process's own: a keyed hash of the serial.
    GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(m_secret.data()),
                             m_secret.size());
    g_hmac_update(hmac, reinterpret_cast<const guchar*>(head), 16);
    // The string belongs to hmac, so it is copied before the unref. 16 serial digits and 32 hash
    // digits make 48 characters, and the serial alone keeps two nonces from being equal.
    const std::string nonce = std::string(head) + std::string(g_hmac_get_string(hmac), 32);
    g_hmac_unref(hmac);
    m_entries[nonce] = Entry{connection, now, 0};
    return nonce;
}

NonceStore::Verdict NonceStore::Use(const std::string& nonce, const void* connection, uint64_t nc) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(nonce);
    if (it == m_entries.end()) return Verdict::Unknown;
    Entry& e = it->second;
    // Tested before the age, so a try from another connection can neither erase the owner's nonce
    // nor raise its count.
    if (e.connection != connection) return Verdict::OtherConnection;
    if (Now() - e.issued > m_lifetime) {
        m_entries.erase(it);
        return Verdict::Stale;
    }
    if (nc != 0) {
        // Counts may skip but not go back: after 3, a 5 is fresh, and then 4 and 5 are both
        // refused. A Fresh answer uses the count up, so ask once per request.
        if (nc <= e.lastNc) return Verdict::Replayed;
        e.lastNc = nc;
    }
    return Verdict::Fresh;
}

// Entries compare connections by address alone, so this must run before a new connection can get
// the same address.
void NonceStore::Forget(const void* connection) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        it = it->second.connection == connection ? m_entries.erase(it) : std::next(it);
    }
}

// Expects m_mutex to be held by the caller; locking it again here would deadlock.
void NonceStore::DropExpired(Clock::time_point now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        it = now - it->second.issued > m_lifetime ? m_entries.erase(it) : std::next(it);
    }
}

}  // namespace lvbridge
