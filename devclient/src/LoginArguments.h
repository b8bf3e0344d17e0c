#pragma once

#include <cstddef>
#include <cstdint>

namespace devclient {

constexpr size_t kMaxAddressLength = 119;    // bytes of dotted IPv4 text the session keeps
constexpr size_t kMaxUserNameLength = 64;    // bytes of the 8-bit user name
constexpr size_t kUserNameBufferSize = 130;  // 2 * (64 + 1): the converted name and its NUL

// Dotted-decimal IPv4 text ("a.b.c.d", no host names), at most kMaxAddressLength bytes.
bool IsDottedIPv4(const char* address);

// The checks DevClient_Login makes before it tries anything: true when the arguments may be used.
bool LoginArgumentsValid(const char* address, int32_t port, const char* userName,
                         const char* password);

// Converts the user name from the ANSI code page to UTF-8 as a whole string into a zeroed
// 130-byte buffer, NUL-terminated. False for an invalid or incomplete sequence or a result
// that does not fit.
bool ConvertUserName(const char* userName, char (&out)[kUserNameBufferSize]);

}  // namespace devclient
