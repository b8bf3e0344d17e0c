/*
 * Checks the HTTP settings and describes each problem in a line of text instead of stopping at the
 * first one. The TLS pair goes through stages: both paths set or neither, then loadable by GLib,
 * then a key that matches the certificate, then a TLS backend; a failed stage skips the later
 * ones. The allowed origins are checked whatever the TLS result. Problems are appended, so entries
 * the caller already had stay.
 */
#include "HttpSettings.h"

#include <gio/gio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace lvbridge {

namespace {

// "http://host[:port]" or "https://host[:port]", nothing after.
bool IsOrigin(const std::string& text) {
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return false;
    const std::string name = text.substr(0, scheme);
    if (name != "http" && name != "https") return false;
    const std::string rest = text.substr(scheme + 3);
    return !rest.empty() && rest.find_first_of("/?#@ ") == std::string::npos;
}

// Whether key is the private key of the certificate (GLib's loader does not compare them).
bool KeyFitsCertificate(const std::string& certificateFile, const std::string& keyFile) {
    using File = std::unique_ptr<FILE, int (*)(FILE*)>;
    File certIn(std::fopen(certificateFile.c_str(), "r"), &std::fclose);
    File keyIn(std::fopen(keyFile.c_str(), "r"), &std::fclose);
    if (!certIn || !keyIn) return false;
    // This reads the first certificate in the file, so in a chain file the server's own must come
    // first to be compared with the key.
    std::unique_ptr<X509, void (*)(X509*)> cert(
        PEM_read_X509(certIn.get(), nullptr, nullptr, nullptr), &X509_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

}  // namespace

void CheckHttpSettings(const HttpSettings& settings, std::vector<std::string>& problems) {
    // True when just one of the two is set; with both empty no file is opened.
    if (settings.certificateFile.empty() != settings.keyFile.empty()) {
        problems.push_back("http: TLS needs both a certificate and a key file");
    } else if (!settings.certificateFile.empty()) {
        GError* err = nullptr;
        GTlsCertificate* pair = g_tls_certificate_new_from_files(settings.certificateFile.c_str(),
                                                                 settings.keyFile.c_str(), &err);
        if (pair == nullptr) {
            problems.push_back("http: the certificate " + settings.certificateFile + " and key " +
                               settings.keyFile +
                               " cannot be used: " + (err != nullptr ? err->message : "unknown"));
            // Freed only after the message was built, since that text is read from err.
            if (err != nullptr) g_error_free(err);
        } else if (!KeyFitsCertificate(settings.certificateFile, settings.keyFile)) {
            g_object_unref(pair);
            problems.push_back("http: the certificate " + settings.certificateFile + " and key " +
                               settings.keyFile +
                               " cannot be used: the key is not the certificate's");
        } else {
            g_object_unref(pair);
            if (g_tls_backend_supports_tls(g_tls_backend_get_default()) == FALSE) {
                problems.push_back("http: this system's GLib has no TLS backend (glib-networking)");
            }
        }
    }
    for (const std::string& origin : settings.allowedOrigins) {
        if (!IsOrigin(origin)) {
            problems.push_back("http: '" + origin + "' is not an origin (scheme://host[:port])");
        }
    }
}

}  // namespace lvbridge
