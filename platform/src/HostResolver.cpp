/*
 * Turns a host name into a dotted IPv4 string, passing literals through untouched and asking the
 * system resolver only for other names. Input is checked for emptiness, length and embedded NULs
 * before it reaches a C interface. On failure the address is left as it was and error gets a
 * reason; on success error is not written.
 */
#include "platform/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

bool HostResolver::IsDottedIpv4(const char* text) {
    in_addr parsed{};
    return text != nullptr && inet_pton(AF_INET, text, &parsed) == 1;
}

bool HostResolver::ResolveIpv4(const std::string& host, std::string& address, std::string& error) {
    if (host.empty()) {
        error = "no host name";
        return false;
    }
    // Checked before anything reads it as a C string: a NUL would cut the name short.
    if (host.size() > kMaxHostLength || host.find('\0') != std::string::npos) {
        error = "host name too long or malformed";
        return false;
    }
    if (IsDottedIpv4(host.c_str())) {
        address = host;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps getaddrinfo from listing the same address once per type;
    // only the first entry is read below.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = rc != 0 ? gai_strerror(rc) : "no IPv4 address";
        if (found != nullptr) freeaddrinfo(found);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    const bool ok =
        found->ai_addr != nullptr && found->ai_addrlen >= sizeof(sockaddr_in) &&
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
                  sizeof text) != nullptr;
    freeaddrinfo(found);
    if (!ok) {
        error = "no IPv4 address";
        return false;
    }
    address = text;
    return true;
}

}  // namespace platform
