#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lvbridge {

// How the HTTP side listens and what it bounds; read once in main (options and LIVEVIEW_*).
struct HttpSettings {
    std::string address = "127.0.0.1";
    int port = 8556;  // 0 picks a free one
    // TLS is served when both are set (PEM files); --check loads them.
    std::string certificateFile;
    std::string keyFile;
    // Origins besides the listener's own ("https://wall.example:8443") whose pages may call.
    std::vector<std::string> allowedOrigins;
    size_t maxBodyBytes = 256 * 1024;   // an SDP offer or a SOAP call fits many times over
    size_t maxHeaderBytes = 16 * 1024;  // all header lines together
    int maxRequestsPerClient = 16;      // in flight at once from one address
    int maxRequests = 256;              // in flight at once from everyone
    int maxSessionsPerClient = 32;      // WebRTC sessions and WebSockets of one address
    int maxSessions = 256;              // and of everyone
    int cookieHours = 12;               // a login cookie's life
};

// Checks the settings and loads the certificate pair when set: empty when fine, else one line
// per problem in problems.
void CheckHttpSettings(const HttpSettings& settings, std::vector<std::string>& problems);

}  // namespace lvbridge
