#pragma once

#include <QByteArray>
#include <QString>

// Seals a secret for the saved device list: AES-256-GCM under a random per-user key kept in a
// key file of mode 0600 (written whole to a temporary file, then moved into place unless one
// appeared meanwhile, in a 0700 folder). A key file that is not a regular file of the user's
// own, of mode 0600 or stricter and 32 bytes long is refused, never replaced. The sealed text is Base64 of
// nonce (12 bytes), ciphertext and tag (16 bytes).
class PasswordSealer {
public:
    explicit PasswordSealer(QString keyDir);

    // Empty result when no key can be had (the caller then keeps nothing in clear either).
    QString Seal(const QByteArray& secret);
    // False when the text is not a sealing of ours (wrong key, damaged, or plain text).
    bool Unseal(const QString& sealed, QByteArray& secret);
    // True when the text has the form of a sealing (Base64 of at least nonce and tag), whether
    // or not this key opens it: such a text is never a password itself.
    static bool LooksSealed(const QString& text);
    // Why the key could not be had (missing is no problem: Seal then creates it); empty when
    // it could, or was not needed yet.
    const QString& Problem() const { return m_strProblem; }

private:
    bool LoadKey(bool create);

    QString m_strKeyDir;
    QByteArray m_key;
    QString m_strProblem;
};
