/*
 * Checks login arguments by length, range and form, and converts the user name to UTF-8 in a fixed
 * buffer.
 */
#include "LoginArguments.h"

#include <cstring>
#include <string>

#include "platform/HostResolver.h"
#include "platform/TextCodec.h"

namespace devclient {

bool IsDottedIPv4(const char* address) {
    if (address == nullptr) return false;
    // Reads at most 120 bytes: a text of 119 passes, and one with no end by then counts as too
    // long.
    const size_t n = strnlen(address, kMaxAddressLength + 1);
    if (n == 0 || n > kMaxAddressLength) return false;
    return platform::HostResolver::IsDottedIpv4(address);
}

bool LoginArgumentsValid(const char* address, int32_t port, const char* userName,
                         const char* password) {
    if (address == nullptr || userName == nullptr || password == nullptr) return false;
    // An empty name passes.
    if (strnlen(userName, kMaxUserNameLength + 1) > kMaxUserNameLength) return false;
    if (port < 1 || port > 65535) return false;
    return IsDottedIPv4(address);
}

bool ConvertUserName(const char* userName, char (&out)[kUserNameBufferSize]) {
    std::memset(out, 0, sizeof out);
    std::string utf8;
    if (!platform::AnsiToUtf8(userName, utf8)) return false;
    // At most 129 bytes fit, which leaves the last zero of the buffer as the terminator.
    if (utf8.size() >= sizeof out || utf8.find('\0') != std::string::npos) return false;
    std::memcpy(out, utf8.data(), utf8.size());
    return true;
}

}  // namespace devclient
