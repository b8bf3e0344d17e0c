/*
 * Hashes the password with one OpenSSL call and folds the 16 MD5 bytes into 8 letters and digits,
 * throwing when the hash cannot be computed.
 */
#include "tools/lvsim/DeviceDigest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lvsim {

std::string DeviceDigest(const std::string& password) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    if (EVP_Digest(password.data(), password.size(), md, &mdLength, EVP_md5(), nullptr) != 1 ||
        mdLength != 16) {
        throw std::runtime_error("MD5 is not available");
    }
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string digest(8, '0');
    // Bytes 200 and 100 give 300 % 62 = 52, which is 'q'.
    for (int i = 0; i < 8; ++i) digest[i] = kAlphabet[(md[2 * i] + md[2 * i + 1]) % 62];
    return digest;
}

}  // namespace lvsim
