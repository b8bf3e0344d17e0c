/*
 * Answers who sent an HTTP request, first from a login cookie, then from basic or digest
 * credentials that a libsoup auth domain verifies against the account list. The domain is made
 * once in the constructor and calls back into this object for passwords. A caller that sees
 * credentials accepted can ask for a cookie, which later requests present instead. Only the cookie
 * table changes after construction, and its mutex guards it.
 */
#include "HttpAccounts.h"

#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace lvbridge {

namespace {

// Goes into the domain and into the digest hash alike; if the two differed, no digest login would
// match.
constexpr const char kRealm[] = "lvbridge";
constexpr size_t kCookieBytes = 24;

// Two lower-case digits per byte, high half first: 0xA7 becomes "a7", so the 24 cookie bytes give
// a 48-character token.
std::string Hex(const unsigned char* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

}  // namespace

// The domain keeps a bare pointer to this object for its callbacks, which is why the object must
// stay in place while the domain is in use. Any auth value other than "basic" selects digest.
HttpAccounts::HttpAccounts(const std::vector<std::pair<std::string, std::string>>& accounts,
                           const std::string& auth, int cookieHours, bool secureCookie)
    : m_accounts(accounts),
      m_basic(auth == "basic"),
      m_cookieLife(cookieHours),
      m_secureCookie(secureCookie) {
    if (m_basic) {
        m_domain = soup_auth_domain_basic_new("realm", kRealm, nullptr);
        soup_auth_domain_basic_set_auth_callback(
            m_domain, reinterpret_cast<SoupAuthDomainBasicAuthCallback>(&HttpAccounts::BasicCheck),
            this, nullptr);
    } else {
        m_domain = soup_auth_domain_digest_new("realm", kRealm, nullptr);
        soup_auth_domain_digest_set_auth_callback(
            m_domain,
            reinterpret_cast<SoupAuthDomainDigestAuthCallback>(&HttpAccounts::DigestPassword), this,
            nullptr);
    }
}

HttpAccounts::~HttpAccounts() {
    if (m_domain != nullptr) g_object_unref(m_domain);
    for (auto& account : m_accounts) std::fill(account.second.begin(), account.second.end(), '\0');
}

// Gives libsoup the hash of user, realm and password to check the client's digest against; null
// means an unknown user and refuses the login. libsoup frees the returned string.
char* HttpAccounts::DigestPassword(SoupAuthDomain*, SoupServerMessage*, const char* user,
                                   void* self) {
    for (const auto& [name, password] : static_cast<HttpAccounts*>(self)->m_accounts) {
        if (name == user) {
            return soup_auth_domain_digest_encode_password(user, kRealm, password.c_str());
        }
    }
    return nullptr;
}

int HttpAccounts::BasicCheck(SoupAuthDomain*, SoupServerMessage*, const char* user,
                             const char* password, void* self) {
    const size_t given = std::strlen(password);
    for (const auto& [name, expected] : static_cast<HttpAccounts*>(self)->m_accounts) {
        // Same length first, then a comparison that takes as long wherever the bytes differ.
        if (name == user && expected.size() == given &&
            CRYPTO_memcmp(expected.data(), password, given) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Finds the user of a live cookie, or returns empty when the header, the pair or the table entry
// is missing.
std::string HttpAccounts::CookieUser(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* header = soup_message_headers_get_one(headers, "Cookie");
    if (header == nullptr) return {};
    GHashTable* pairs = soup_header_parse_semi_param_list(header);
    const auto* value = static_cast<const char*>(g_hash_table_lookup(pairs, kCookieName));
    // Copied before the table that owns the value is freed.
    const std::string token = value != nullptr ? value : "";
    soup_header_free_param_list(pairs);
    if (token.size() != kCookieBytes * 2) return {};
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_cookies.find(token);
    if (it == m_cookies.end()) return {};
    // An expired entry goes as soon as it is presented; those never presented again wait for
    // NewCookie.
    if (Clock::now() >= it->second.expires) {
        m_cookies.erase(it);
        return {};
    }
    return it->second.user;
}

// The cookie is tried first, so a request carrying both reports Proof::Cookie and leads to no
// further cookie.
std::string HttpAccounts::Check(SoupServerMessage* msg, Proof& proof) {
    proof = Proof::None;
    std::string user = CookieUser(msg);
    if (!user.empty()) {
        proof = Proof::Cookie;
        return user;
    }
    char* accepted = soup_auth_domain_accepts(m_domain, msg);
    if (accepted == nullptr) return {};
    user = accepted;
    g_free(accepted);
    proof = Proof::Credentials;
    return user;
}

void HttpAccounts::Challenge(SoupServerMessage* msg) { soup_auth_domain_challenge(m_domain, msg); }

std::string HttpAccounts::NewCookie(const std::string& user) {
    unsigned char bytes[kCookieBytes];
    // Without random bytes no token is made, and the empty result tells the caller to send no
    // cookie.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    const std::string token = Hex(bytes, sizeof bytes);
    const auto now = Clock::now();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto it = m_cookies.begin(); it != m_cookies.end();) {
            it = now >= it->second.expires ? m_cookies.erase(it) : std::next(it);
        }
        // Expired entries are gone by now, so a live login is dropped only when 1024 live ones
        // remain; the insert below then brings the table back to 1024.
        if (m_cookies.size() >= kMaxCookies) {
            auto oldest = std::min_element(
                m_cookies.begin(), m_cookies.end(),
                [](const auto& a, const auto& b) { return a.second.issued < b.second.issued; });
            m_cookies.erase(oldest);
        }
        m_cookies[token] = Cookie{user, now + m_cookieLife, now};
    }
    // Max-Age is in seconds and matches the expiry kept in the table: 12 hours give 43200.
    std::string value = std::string(kCookieName) + "=" + token +
                        "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                        std::to_string(m_cookieLife.count() * 3600);
    if (m_secureCookie) value += "; Secure";
    return value;
}

}  // namespace lvbridge
