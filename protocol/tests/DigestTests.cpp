// The login digest: MD5 of the password bytes, pairs of digest bytes summed modulo 62.
#include <gtest/gtest.h>

#include <string>

#include "protocol/src/PasswordDigest.h"

namespace protocol {
namespace {

// Independent reference: the mapping applied to a published MD5 value given in hexadecimal.
std::string reference_digest(const std::string& md5_hex) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const int a = std::stoi(md5_hex.substr(4 * i, 2), nullptr, 16);
        const int b = std::stoi(md5_hex.substr(4 * i + 2, 2), nullptr, 16);
        out += alphabet[(a + b) % 62];
    }
    return out;
}

TEST(PasswordDigest, MatchesTheMappingOfKnownMd5Values) {
    // Test suite of the MD5 definition.
    const struct {
        const char* password;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(password_digest(c.password), reference_digest(c.md5));
    }
}

TEST(PasswordDigest, EmptyPasswordGivesEightCharacters) {
    // d4+1d=241 -> 55 't', 8c+d9=357 -> 47 'l', 8f+00=143 -> 19 'J', b2+04=182 -> 58 'w',
    // e9+80=361 -> 51 'p', 09+98=161 -> 37 'b', ec+f8=484 -> 50 'o', 42+7e=192 -> 6 '6'.
    EXPECT_EQ(password_digest(""), "tlJwpbo6");
}

TEST(PasswordDigest, OnlyPasswordBytesCountIncludingEmbeddedNul) {
    const std::string with_nul("ab\0c", 4);
    EXPECT_NE(password_digest(with_nul), password_digest("ab"));
    EXPECT_EQ(password_digest(std::string_view("abc")), password_digest("abc"));
    for (const char* pw : {"", "x", "\xff\xfe", "a much longer password than eight bytes"}) {
        const std::string d = password_digest(pw);
        ASSERT_EQ(d.size(), 8u);
        for (char ch : d) {
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= 'a' && ch <= 'z'))
                << ch;
        }
    }
}

}  // namespace
}  // namespace protocol

namespace protocol {
namespace {

TEST(PasswordDigest, PairSumMapping) {
    const struct {
        unsigned sum;
        char expected;
    } cases[] = {{0, '0'},  {9, '9'},  {10, 'A'},  {35, 'Z'},  {36, 'a'},
                 {61, 'z'}, {62, '0'}, {124, '0'}, {510, 'E'}, {123, 'z'}};
    for (const auto& c : cases) EXPECT_EQ(digest_character(c.sum), c.expected) << c.sum;
}

}  // namespace
}  // namespace protocol
