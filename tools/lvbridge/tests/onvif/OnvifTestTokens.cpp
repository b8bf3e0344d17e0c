/*
 * Builds the SOAP requests that the ONVIF service tests send, with libcrypto doing the hash and
 * the Base64. UsernameToken gives the text for a header, Envelope places it before the body, and
 * UtcText makes the timestamp that goes into the token.
 */
#include "OnvifTestTokens.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <ctime>
#include <vector>

namespace onvif_test {

namespace {

std::string Base64(const std::string& bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes but does not count: a 20-byte SHA-1 digest needs 29 and returns 28 characters.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

}  // namespace

std::string UsernameToken(const std::string& user, const std::string& password,
                          const std::string& nonce, const std::string& created) {
    // The hash covers the raw nonce, while the Nonce element carries it in Base64. The order and
    // the created text must match what the receiver joins, or the digests differ.
    const std::string joined = nonce + created + password;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    const std::string digestText =
        Base64(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
    // The s prefix is not bound here, so this text has to go inside an envelope that binds it, as
    // Envelope does.
    return "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\" s:mustUnderstand=\"1\">"
           "<UsernameToken><Username>" +
           user +
           "</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           digestText + "</Password><Nonce>" + Base64(nonce) +
           "</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
           created + "</Created></UsernameToken></Security>";
}

std::string Envelope(const std::string& header, const std::string& body) {
    // An empty header leaves out the Header element altogether, and body goes in unchecked, so a
    // test can pass broken markup.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

std::string UtcText(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc {};
    // UTC and not local time, as the text ends in Z.
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace onvif_test
