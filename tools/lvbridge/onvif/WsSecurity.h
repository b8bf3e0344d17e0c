#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lvbridge::onvif {

enum class TokenOutcome {
    Admitted,
    NoToken,        // the request carries no UsernameToken
    Malformed,      // a token without its parts, or parts that cannot be read
    PlainPassword,  // PasswordText: refused, the password would cross the network in the clear
    UnknownUser,
    WrongPassword,
    Stale,     // Created too far from the clock (either way)
    Replayed,  // a nonce already taken within the window
};

// The outcome's name as the log shows it ("wrong-password").
const char* TokenOutcomeName(TokenOutcome outcome);

// Seconds since 1970 of an xs:dateTime in UTC ("2027-01-05T04:35:03Z", fractions and a
// +hh:mm / -hh:mm offset allowed); false when the text is not one.
bool ParseUtcTime(const std::string& text, int64_t& seconds);

// Checks WS-Security UsernameToken credentials with PasswordDigest, Base64(SHA-1(nonce +
// created + password)), against the client accounts. A token is taken once: its nonce is kept
// for the window and a second use refused; Created must lie within the window of the clock.
// Any thread (one lock around the nonce record).
class UsernameTokenChecker {
public:
    UsernameTokenChecker(std::vector<std::pair<std::string, std::string>> accounts,
                         int windowSeconds);

    // header: the SOAP Header element (may be null). nowSeconds: the clock, Unix seconds. user:
    // the token's user name when one could be read (for the log; never the password).
    TokenOutcome Check(const xmlNode* header, int64_t nowSeconds, std::string& user);

    // Nonces kept at most; beyond it the oldest is forgotten early.
    static constexpr size_t kMaxNonces = 16384;
    static constexpr size_t kMinNonceBytes = 8;
    static constexpr size_t kMaxNonceBytes = 64;

private:
    bool TakeNonce(const std::string& nonce, int64_t created, int64_t now);

    std::vector<std::pair<std::string, std::string>> m_accounts;
    const int64_t m_window;
    std::mutex m_mutex;
    std::set<std::string> m_nonces;
    std::deque<std::pair<int64_t, std::string>> m_nonceOrder;  // (expiry, nonce), oldest first
};

}  // namespace lvbridge::onvif
