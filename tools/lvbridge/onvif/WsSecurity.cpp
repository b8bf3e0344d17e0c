/*
 * Checks the WS-Security UsernameToken of a SOAP header against a list of accounts. Check reads
 * the token's fields, sorts out missing, plain-text and malformed tokens, then recomputes the
 * digest from the nonce, the Created text and the account's password. A token whose digest fits
 * must also lie within the time window and carry a nonce that TakeNonce has not on record. The
 * steps run in that order, so the outcome names the first one that failed. The nonce record is the
 * state shared between calls, and m_mutex guards it.
 */
#include "WsSecurity.h"

#include <glib.h>

#include <cstring>
#include <ctime>

#include "OnvifXml.h"

namespace lvbridge::onvif {

namespace {

constexpr const char* kDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#"
    "PasswordDigest";
constexpr const char* kTextType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#"
    "PasswordText";

bool ReadDigits(const std::string& text, size_t at, size_t count, int& value) {
    // Checked first, so the loop stays inside the text. On "2024-05", at 5 and count 2 give 5; a
    // sign or a blank is refused like any other character that is not a digit.
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Base64 text to bytes; false for anything that is not strict Base64.
bool DecodeBase64(const std::string& text, std::string& bytes) {
    // The cap of 4096 characters bounds the decoded bytes to 3072 before anything is allocated for
    // them.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4 * 1024) return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    gsize length = 0;
    guchar* data = g_base64_decode(text.c_str(), &length);
    bytes.assign(reinterpret_cast<const char*>(data), length);
    g_free(data);
    return true;
}

std::string DigestOf(const std::string& nonce, const std::string& created,
                     const std::string& password) {
    GChecksum* sha = g_checksum_new(G_CHECKSUM_SHA1);
    // Three updates give the same hash as one over the joined bytes. The nonce goes in as decoded
    // bytes, but Created as the text the client sent: a time parsed and written out again could
    // differ in form and change the digest.
    g_checksum_update(sha, reinterpret_cast<const guchar*>(nonce.data()), nonce.size());
    g_checksum_update(sha, reinterpret_cast<const guchar*>(created.data()), created.size());
    g_checksum_update(sha, reinterpret_cast<const guchar*>(password.data()), password.size());
    guint8 raw[20];
    // In and out: the room in raw before the call, the bytes written after it, 20 for SHA-1.
    gsize length = sizeof raw;
    g_checksum_get_digest(sha, raw, &length);
    g_checksum_free(sha);
    gchar* text = g_base64_encode(raw, length);
    std::string digest(text);
    g_free(text);
    return digest;
}

// Compares without an early exit, so the time taken says nothing of where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
    // Leaving early on the length gives nothing away here: a SHA-1 digest in Base64 has 28
    // characters whatever the password.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

const char* TokenOutcomeName(TokenOutcome outcome) {
    switch (outcome) {
        case TokenOutcome::Admitted:
            return "admitted";
        case TokenOutcome::NoToken:
            return "no-credentials";
        case TokenOutcome::Malformed:
            return "malformed-token";
        case TokenOutcome::PlainPassword:
            return "plain-password";
        case TokenOutcome::UnknownUser:
            return "unknown-user";
        case TokenOutcome::WrongPassword:
            return "wrong-password";
        case TokenOutcome::Stale:
            return "stale-timestamp";
        case TokenOutcome::Replayed:
            return "replayed-nonce";
    }
    return "unknown";
}

bool ParseUtcTime(const std::string& text, int64_t& seconds) {
    // YYYY-MM-DDThh:mm:ss
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size check covers the 19 characters of date and time plus at least one for the zone, so
    // the fixed positions read here exist.
    if (text.size() < 20 || !ReadDigits(text, 0, 4, year) || text[4] != '-' ||
        !ReadDigits(text, 5, 2, month) || text[7] != '-' || !ReadDigits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !ReadDigits(text, 11, 2, hour) || text[13] != ':' ||
        !ReadDigits(text, 14, 2, minute) || text[16] != ':' || !ReadDigits(text, 17, 2, second)) {
        return false;
    }
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    size_t at = 19;
    // A fraction is skipped, not rounded: 12:00:00.9Z counts as 12:00:00. Up to nine digits are
    // passed over; a tenth is left standing and fails the zone check below.
    if (at < text.size() && text[at] == '.') {
        ++at;
        const size_t digitsFrom = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digitsFrom < 9) ++at;
        if (at == digitsFrom) return false;
    }
    int64_t offset = 0;
    // The zone must be the last thing in the text, so trailing characters are refused, and so is a
    // time without a zone.
    if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        // UTC
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') &&
               text[at + 3] == ':') {
        int oh = 0, om = 0;
        if (!ReadDigits(text, at + 1, 2, oh) || !ReadDigits(text, at + 4, 2, om) || oh > 14 ||
            om > 59) {
            return false;
        }
        // The offset is how far local time is ahead of UTC, hence the subtraction at the end:
        // 12:00:00+02:00 gives 7200 and becomes 10:00:00 UTC.
        offset = (oh * 3600 + om * 60) * (text[at] == '+' ? 1 : -1);
    } else {
        return false;
    }
    // Zeroed first so that the fields not set below hold no garbage. timegm reads the parts as
    // UTC, where mktime would apply the machine's time zone.
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    seconds = static_cast<int64_t>(timegm(&parts)) - offset;
    return true;
}

UsernameTokenChecker::UsernameTokenChecker(
    std::vector<std::pair<std::string, std::string>> accounts, int windowSeconds)
    : m_accounts(std::move(accounts)), m_window(windowSeconds) {}

TokenOutcome UsernameTokenChecker::Check(const xmlNode* header, int64_t now, std::string& user) {
    user.clear();
    const xmlNode* security = FindChild(header, ns::kSecurity, "Security");
    const xmlNode* token = FindChild(security, ns::kSecurity, "UsernameToken");
    if (token == nullptr) return TokenOutcome::NoToken;
    // From here on user holds the name the client claims, even when the outcome is a refusal; it
    // is proven only with Admitted.
    user = ChildText(token, ns::kSecurity, "Username");
    const xmlNode* passwordNode = FindChild(token, ns::kSecurity, "Password");
    const std::string password = TextOf(passwordNode);
    const std::string nonceText = ChildText(token, ns::kSecurity, "Nonce");
    const std::string created = ChildText(token, ns::kUtility, "Created");
    if (user.empty() || passwordNode == nullptr || user.size() > 256)
        return TokenOutcome::Malformed;
    std::string type;
    if (xmlChar* t = xmlGetProp(passwordNode, reinterpret_cast<const xmlChar*>("Type"))) {
        type = reinterpret_cast<const char*>(t);
        xmlFree(t);
    }
    // A password without a Type counts as plain text when there is no nonce either. With a nonce
    // but no Type the token is malformed.
    if (type == kTextType || (type.empty() && nonceText.empty())) {
        return TokenOutcome::PlainPassword;
    }
    if (type != kDigestType) return TokenOutcome::Malformed;
    std::string nonce;
    int64_t createdAt = 0;
    if (!DecodeBase64(nonceText, nonce) || nonce.size() < kMinNonceBytes ||
        nonce.size() > kMaxNonceBytes || !ParseUtcTime(created, createdAt)) {
        return TokenOutcome::Malformed;
    }
    const std::string* secret = nullptr;
    for (const auto& account : m_accounts) {
        // The loop does not stop at a match, so if a name is listed twice the last entry counts.
        if (account.first == user) secret = &account.second;
    }
    if (secret == nullptr) return TokenOutcome::UnknownUser;
    if (!SameSecret(DigestOf(nonce, created, *secret), password)) {
        return TokenOutcome::WrongPassword;
    }
    // Both ends are included: with a window of 300 and now at 1000, Created may be 700 to 1300.
    // Coming after the digest, Stale tells that the password was right and the clocks are apart.
    if (createdAt < now - m_window || createdAt > now + m_window) return TokenOutcome::Stale;
    // Last on purpose: a token refused for its password or its time does not use up a place in the
    // nonce record.
    if (!TakeNonce(nonce, createdAt, now)) return TokenOutcome::Replayed;
    return TokenOutcome::Admitted;
}

bool UsernameTokenChecker::TakeNonce(const std::string& nonce, int64_t created, int64_t now) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Drops expired nonces, and the oldest ones when the record is full, so it holds at most
    // kMaxNonces after the insert. With a window of 300, a nonce created at 1000 is kept through
    // 1300, the last second its token is accepted.
    while (!m_nonceOrder.empty() &&
           (m_nonceOrder.front().first < now || m_nonceOrder.size() >= kMaxNonces)) {
        m_nonces.erase(m_nonceOrder.front().second);
        m_nonceOrder.pop_front();
    }
    // A repeated nonce returns before the queue is touched, so the set and the queue keep holding
    // the same nonces.
    if (!m_nonces.insert(nonce).second) return false;
    // A token is good until Created plus the window: keep its nonce that long. Expiries are
    // not in order (clients' clocks differ), so the front may outlive one behind it; that only
    // keeps a few nonces a little longer.
    m_nonceOrder.emplace_back(created + m_window, nonce);
    return true;
}

}  // namespace lvbridge::onvif
