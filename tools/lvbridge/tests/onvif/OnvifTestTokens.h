#pragma once

#include <cstdint>
#include <string>

namespace onvif_test {

// A UsernameToken with PasswordDigest, computed here with libcrypto (not the bridge's code).
std::string UsernameToken(const std::string& user, const std::string& password,
                          const std::string& nonce, const std::string& created);
// A SOAP 1.2 request: header (may be empty) and the body's element text.
std::string Envelope(const std::string& header, const std::string& body);
// xs:dateTime of Unix seconds, "2027-01-05T04:35:03Z".
std::string UtcText(int64_t seconds);

}  // namespace onvif_test
