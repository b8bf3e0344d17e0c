/*
 * Turns a secret into Base64 text and back with AES-256-GCM, under a random key kept in a private
 * file in the key folder. Sealing and unsealing both go through LoadKey, which reads the file on
 * first need and then keeps the key in m_key; only sealing may create it. The decoded text is
 * nonce, ciphertext and tag in that order, so both directions must agree on these lengths. A
 * refused key file leaves its reason in m_strProblem.
 */
#include "app/PasswordSealer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/AppSettings.h"

namespace {

constexpr int kKeyBytes = 32;
// GCM's default nonce length, which is why no call sets one. With the 16-byte tag the overhead is
// 28 bytes: an 8-byte password gives 36 bytes, or 48 Base64 characters.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Succeeds only when the file holds exactly the expected bytes: short reads are continued, an
// early end or an error fails, and one more read must find the end.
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
    // Once loaded, the key is served from memory, so later changes to the file go unnoticed by
    // this object.
    if (m_key.size() == kKeyBytes) return true;
    const QString keyPath = m_strKeyDir + QStringLiteral("/key");
    const QByteArray path = QFile::encodeName(keyPath);
    auto refuse = [&](const QString& why) {
        m_strProblem = QStringLiteral("the key file %1 %2: saved passwords cannot be sealed or unsealed")
                           .arg(keyPath, why);
        return false;
    };
    // O_NOFOLLOW rejects a symbolic link as the key file, and O_NONBLOCK keeps a FIFO of that name
    // from blocking the open before its type is checked.
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        QString why;
        QByteArray key;
        // The checks use the open descriptor, not the path, so the file examined is the very one
        // read.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = QStringLiteral("is not a regular file");
        } else if (st.st_uid != ::geteuid()) {
            why = QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid);
        } else if ((st.st_mode & 077) != 0) {
            // Any group or other bit refuses the key: 0640 & 077 leaves 040, while 0600 and 0400
            // pass.
            why = QStringLiteral("has mode %1 (others may read it; it must be 0600)")
                      .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
        } else if (!ReadAll(fd, key, kKeyBytes)) {
            why = QStringLiteral("is not %1 bytes long").arg(kKeyBytes);
        }
        ::close(fd);
        if (!why.isEmpty()) return refuse(why);
        m_key = key;
        m_strProblem.clear();
        return true;
    }
    // Only an absent file may lead to a new key. Replacing one that merely failed to open would
    // make everything sealed under it unreadable.
    if (errno != ENOENT) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!create) return false;
    if (!AppSettings::EnsurePrivateDir(m_strKeyDir)) return refuse(QStringLiteral("cannot be made: its folder is unusable"));
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) return false;
    // Whole or not at all: the key goes to a temporary file first, reaches the disk, and is then
    // moved into place, unless a key file appeared meanwhile (that one is read instead).
    QByteArray tmp = path + ".XXXXXX";
    fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // The sync comes before the move, so that after a crash the final name does not point to
    // unwritten data.
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, key.constData(), kKeyBytes) == kKeyBytes &&
                         ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(tmp.constData());
        return refuse(QStringLiteral("cannot be written"));
    }
    int moved = ::renameat2(AT_FDCWD, tmp.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace move: a hard link is just as exclusive.
        moved = ::link(tmp.constData(), path.constData());
        if (moved == 0) ::unlink(tmp.constData());
    }
    if (moved != 0) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(tmp.constData());
        // Another process won the race, so its key is adopted; passing false keeps this from
        // creating again.
        if (error == EEXIST) return LoadKey(false);
        return refuse(QString::fromLocal8Bit(std::strerror(error)));
    }
    // Syncing the folder makes the new name itself durable.
    const int dfd = ::open(QFile::encodeName(m_strKeyDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    m_key = key;
    m_strProblem.clear();
    return true;
}

// Tests the shape only, without the key. Eight characters decode to at most 6 bytes, well under
// 28, so such a short password is never taken for sealed text.
bool PasswordSealer::LooksSealed(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() >= kNonceBytes + kTagBytes;
}

// An empty result means failure; even an empty secret yields 28 bytes and thus non-empty text.
QString PasswordSealer::Seal(const QByteArray& secret) {
    if (!LoadKey(true)) return QString();
    QByteArray blob(kNonceBytes + secret.size() + kTagBytes, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    // A fresh nonce for each call is essential, as GCM breaks down when one repeats under the same
    // key. Equal secrets therefore give different texts.
    if (RAND_bytes(nonce, kNonceBytes) != 1) return QString();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* key = reinterpret_cast<const unsigned char*>(m_key.constData());
    auto* out = nonce + kNonceBytes;
    // GCM ciphertext is as long as its input, so the tag lands right behind it; it can be fetched
    // only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(secret.constData()),
                          static_cast<int>(secret.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + secret.size()) != 1) {
        return QString();
    }
    return QString::fromLatin1(blob.toBase64());
}

// Text of the wrong shape is rejected before the key file is touched, and secret stays unchanged
// on every failure.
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
    // The tag must be set before the final step, which verifies it. Until that succeeds, plain
    // holds unverified bytes and must not leave this function.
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
