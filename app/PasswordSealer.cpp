#include "app/PasswordSealer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <memory>

#include "app/AppSettings.h"

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

bool ReadAll(int fd, QByteArray& out, int expected) {
    out.resize(expected);
    int got = 0;
    while (got < expected) {
        const ssize_t n = ::read(fd, out.data() + got, expected - got);
        if (n <= 0) return false;
        got += static_cast<int>(n);
    }
    char extra;
    return ::read(fd, &extra, 1) == 0;
}

}  // namespace

PasswordSealer::PasswordSealer(QString keyDir) : m_strKeyDir(std::move(keyDir)) {}

bool PasswordSealer::LoadKey(bool create) {
    if (m_key.size() == kKeyBytes) return true;
    const QByteArray path = QFile::encodeName(m_strKeyDir + QStringLiteral("/key"));
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        QByteArray key;
        const bool ok = ReadAll(fd, key, kKeyBytes);
        ::close(fd);
        if (!ok) return false;
        m_key = key;
        return true;
    }
    if (!create || !AppSettings::EnsurePrivateDir(m_strKeyDir)) return false;
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) return false;
    // Exclusive creation: a key file that appeared meanwhile is read instead of replaced.
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == EEXIST && LoadKey(false);
    const bool written = ::write(fd, key.constData(), kKeyBytes) == kKeyBytes && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(path.constData());
        return false;
    }
    m_key = key;
    return true;
}

QString PasswordSealer::Seal(const QByteArray& secret) {
    if (!LoadKey(true)) return QString();
    QByteArray blob(kNonceBytes + secret.size() + kTagBytes, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(nonce, kNonceBytes) != 1) return QString();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* key = reinterpret_cast<const unsigned char*>(m_key.constData());
    auto* out = nonce + kNonceBytes;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(secret.constData()),
                          static_cast<int>(secret.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + secret.size()) != 1) {
        return QString();
    }
    return QString::fromLatin1(blob.toBase64());
}

bool PasswordSealer::Unseal(const QString& sealed, QByteArray& secret) {
    auto decoded = QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceBytes + kTagBytes) return false;
    // A clear-text password may happen to be valid Base64: only the tag decides.
    if (!LoadKey(false)) return false;
    const QByteArray& blob = decoded.decoded;
    const int cipherLen = static_cast<int>(blob.size()) - kNonceBytes - kTagBytes;
    auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData());
    QByteArray plain(cipherLen, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* key = reinterpret_cast<const unsigned char*>(m_key.constData());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, nonce + kNonceBytes,
                          cipherLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                            const_cast<unsigned char*>(nonce + kNonceBytes + cipherLen)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
        return false;
    }
    secret = plain;
    return true;
}
