#pragma once

#include <map>
#include <string>

#include "NonceStore.h"

namespace lvbridge {

// The fields of a Digest Authorization header.
struct DigestFields {
    std::string username;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string response;
    std::string algorithm;
    std::string qop;
    std::string nc;
    std::string cnonce;
};

enum class DigestVerdict {
    Admitted,
    Malformed,  // a field missing or of the wrong form
    UnknownUser,
    WrongPassword,  // the response does not match
    WrongRealm,
    WrongUri,      // the digest is for another request
    StaleNonce,    // expired: the client is asked again with stale=TRUE
    UnknownNonce,  // not this server's, or of another connection
    Replayed,      // a request count seen before
};

// Checks a client's digest for the request (its method and request-line URI) against the
// accounts, and its nonce against the store (a fresh count is taken up).
DigestVerdict CheckDigest(const DigestFields& fields, const std::string& method,
                          const std::string& requestUri, const std::string& realm,
                          const std::map<std::string, std::string>& accounts, NonceStore& nonces,
                          const void* connection);

}  // namespace lvbridge
