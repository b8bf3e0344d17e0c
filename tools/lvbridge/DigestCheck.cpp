#include "DigestCheck.h"

#include <glib.h>

#include <cstdlib>

namespace lvbridge {

namespace {

std::string Md5(const std::string& text) {
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.data(),
                                               static_cast<gssize>(text.size()));
    std::string out(hex);
    g_free(hex);
    return out;
}

// Equal texts in a time that does not tell where they differ.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The path (and query) of an absolute rtsp:// URI; the URI itself when it is a path already.
std::string PathOf(const std::string& uri) {
    const size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    const size_t slash = uri.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : uri.substr(slash);
}

bool IsHex(const std::string& s, size_t length) {
    if (s.size() != length) return false;
    for (const char c : s) {
        if (!g_ascii_isxdigit(c)) return false;
    }
    return true;
}

}  // namespace

DigestVerdict CheckDigest(const DigestFields& f, const std::string& method,
                          const std::string& requestUri, const std::string& realm,
                          const std::map<std::string, std::string>& accounts, NonceStore& nonces,
                          const void* connection) {
    if (f.username.empty() || f.nonce.empty() || f.uri.empty() || !IsHex(f.response, 32)) {
        return DigestVerdict::Malformed;
    }
    if (!f.algorithm.empty() && g_ascii_strcasecmp(f.algorithm.c_str(), "MD5") != 0) {
        return DigestVerdict::Malformed;
    }
    const bool withQop = !f.qop.empty();
    uint64_t nc = 0;
    if (withQop) {
        if (f.qop != "auth" || !IsHex(f.nc, 8) || f.cnonce.empty()) return DigestVerdict::Malformed;
        nc = std::strtoull(f.nc.c_str(), nullptr, 16);
        if (nc == 0) return DigestVerdict::Malformed;
    }
    if (f.realm != realm) return DigestVerdict::WrongRealm;
    // The digest covers the URI it names: it must be this request's.
    if (f.uri != requestUri && f.uri != PathOf(requestUri)) return DigestVerdict::WrongUri;
    const auto account = accounts.find(f.username);
    if (account == accounts.end()) return DigestVerdict::UnknownUser;
    const std::string ha2 = Md5(method + ":" + f.uri);
    const std::string ha1 = Md5(f.username + ":" + realm + ":" + account->second);
    const std::string expected =
        withQop ? Md5(ha1 + ":" + f.nonce + ":" + f.nc + ":" + f.cnonce + ":" + f.qop + ":" + ha2)
                : Md5(ha1 + ":" + f.nonce + ":" + ha2);
    std::string response = f.response;
    for (char& c : response) c = g_ascii_tolower(c);
    // The nonce is judged before the response: a request sent again is a replay whatever it
    // holds, and a count once used is spent.
    switch (nonces.Use(f.nonce, connection, withQop ? nc : 0)) {
        case NonceStore::Verdict::Fresh:
            break;
        case NonceStore::Verdict::Stale:
            return DigestVerdict::StaleNonce;
        case NonceStore::Verdict::Unknown:
        case NonceStore::Verdict::OtherConnection:
            return DigestVerdict::UnknownNonce;
        case NonceStore::Verdict::Replayed:
            return DigestVerdict::Replayed;
    }
    return SameText(expected, response) ? DigestVerdict::Admitted : DigestVerdict::WrongPassword;
}

}  // namespace lvbridge
