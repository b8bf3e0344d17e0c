/*
 * Derives a short printable digest from a password by folding the 16 MD5 bytes in pairs into eight
 * characters, and wipes the raw hash on both exits.
 */
#include "PasswordDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace protocol {

char digest_character(unsigned pair_sum) {
    // For example, 255 + 255 = 510 leaves 14, which maps to 'E'.
    const unsigned v = pair_sum % 62;
    return v < 10   ? static_cast<char>('0' + v)
           : v < 36 ? static_cast<char>('A' + (v - 10))
                    : static_cast<char>('a' + (v - 36));
}

std::string password_digest(std::string_view password) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    // The loop below reads md[0] to md[15], so exactly 16 bytes are required.
    if (EVP_Digest(password.data(), password.size(), md, &md_len, EVP_md5(), nullptr) != 1 ||
        md_len != 16) {
        OPENSSL_cleanse(md, sizeof md);
        return {};
    }
    std::string out(8, '0');
    for (unsigned i = 0; i < 8; ++i) {
        out[i] = digest_character(static_cast<unsigned>(md[2 * i]) + md[2 * i + 1]);
    }
    OPENSSL_cleanse(md, sizeof md);
    return out;
}

}  // namespace protocol
