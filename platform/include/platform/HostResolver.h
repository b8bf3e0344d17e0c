#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Host names to IPv4 addresses, through the system's resolver (files, DNS: whatever it is set
// up to ask). The device protocol speaks IPv4 only, so only IPv4 answers count.
class HostResolver {
public:
    // The longest host text looked up: a DNS name has at most 253 characters.
    static constexpr size_t kMaxHostLength = 253;

    // True when text is a dotted IPv4 address ("192.0.2.7"), which needs no lookup.
    static bool IsDottedIpv4(const char* text);

    // A dotted IPv4 text is answered as it is; else the host's first IPv4 address, in dotted
    // form. False when the text is empty, too long or holds a NUL, or the name does not
    // resolve; then error says why in a few words (address is left as it was). Blocks while
    // the resolver asks.
    static bool ResolveIpv4(const std::string& host, std::string& address, std::string& error);
};

}  // namespace platform
