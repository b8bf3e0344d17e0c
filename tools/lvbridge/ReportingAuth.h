#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace lvbridge {

// Why a request's credentials were refused; Admitted when they were taken.
enum class AuthOutcome {
    Admitted,
    NoCredentials,
    UnknownUser,
    WrongPassword,
    WrongMethod,
    WrongRealm,
    WrongUri,      // a digest made for another request
    StaleNonce,    // an expired nonce: the client is asked again
    UnknownNonce,  // not this server's, or of another connection
    Replayed,      // a request count seen before
    Malformed,
};

// The name of an outcome as the log shows it ("wrong-password").
const char* AuthOutcomeName(AuthOutcome outcome);

// What a request's credentials say of the user: its name ("" when none is given or it cannot
// be read), never the password or the digest response.
using AuthListener =
    std::function<void(GstRTSPClient* client, AuthOutcome outcome, const std::string& user)>;

struct AuthSettings {
    GstRTSPAuthMethod method = GST_RTSP_AUTH_DIGEST;
    std::map<std::string, std::string> accounts;  // user: password
    std::string realm = "lvbridge";
    std::chrono::seconds nonceLifetime{300};
};

// The server's authentication, reporting each request's outcome to listener on the client's
// thread. Every request but OPTIONS needs credentials, whatever its path names (a path that is
// not served is not told from one that is). Digest is checked here in full (realm, URI, a nonce
// of this server bound to the connection, expiring, its count rising); Basic by the library,
// whose accounts the caller adds with token as usual. token: what an admitted digest client
// gets (held by the auth).
GstRTSPAuth* NewReportingAuth(AuthSettings settings, GstRTSPToken* token, AuthListener listener);

// The client's connection is closed: its nonces go.
void ForgetAuthClient(GstRTSPAuth* auth, GstRTSPClient* client);

}  // namespace lvbridge
