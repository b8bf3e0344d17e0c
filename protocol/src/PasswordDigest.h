#pragma once

#include <string>
#include <string_view>

namespace protocol {

// The 8-character login digest of `password` (its bytes only, no NUL): MD5, then each pair of
// digest bytes summed modulo 62 and mapped to [0-9A-Za-z]. Empty string if libcrypto fails.
std::string password_digest(std::string_view password);

// The character for the sum of two digest bytes (0-510): sum % 62 into 0-9, A-Z, a-z.
char digest_character(unsigned pair_sum);

}  // namespace protocol
