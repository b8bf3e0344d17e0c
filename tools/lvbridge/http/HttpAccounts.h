#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupAuthDomain SoupAuthDomain;
typedef struct _SoupServerMessage SoupServerMessage;

namespace lvbridge {

// Who an HTTP request is: the client accounts (the RTSP side's), proved by digest or basic
// authentication as configured, or by a login cookie handed out after such a proof. Any thread.
class HttpAccounts {
public:
    HttpAccounts(const std::vector<std::pair<std::string, std::string>>& accounts,
                 const std::string& auth, int cookieHours, bool secureCookie);
    ~HttpAccounts();
    HttpAccounts(const HttpAccounts&) = delete;
    HttpAccounts& operator=(const HttpAccounts&) = delete;

    enum class Proof { None, Cookie, Credentials };
    // The user msg proves to be (empty when none), and how.
    std::string Check(SoupServerMessage* msg, Proof& proof);
    // Adds the WWW-Authenticate challenge of the configured method.
    void Challenge(SoupServerMessage* msg);
    // A Set-Cookie value for a new login cookie of user (the oldest cookie goes when the table
    // is full).
    std::string NewCookie(const std::string& user);

    static constexpr const char* kCookieName = "lvsession";
    static constexpr size_t kMaxCookies = 1024;

private:
    using Clock = std::chrono::steady_clock;
    static char* DigestPassword(SoupAuthDomain*, SoupServerMessage*, const char* user, void* self);
    static int BasicCheck(SoupAuthDomain*, SoupServerMessage*, const char* user,
                          const char* password, void* self);
    std::string CookieUser(SoupServerMessage* msg);

    std::vector<std::pair<std::string, std::string>> m_accounts;
    bool m_basic = false;
    SoupAuthDomain* m_domain = nullptr;
    const std::chrono::hours m_cookieLife;
    const bool m_secureCookie;

    struct Cookie {
        std::string user;
        Clock::time_point expires;
        Clock::time_point issued;
    };
    std::mutex m_mutex;  // m_cookies
    std::map<std::string, Cookie> m_cookies;
};

}  // namespace lvbridge
