#pragma once

#include <string>

namespace lvsim {

// The 8-character login digest the device expects for a password: MD5 of the password bytes,
// then for each pair of digest bytes (sum mod 62) mapped onto 0-9, A-Z, a-z.
std::string DeviceDigest(const std::string& password);

}  // namespace lvsim
