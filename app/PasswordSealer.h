#pragma once

#include <QByteArray>
#include <QString>

// Seals a secret for the saved device list: AES-256-GCM under a random per-user key kept in a
// key file of mode 0600 (created exclusively, in a 0700 folder). The sealed text is Base64 of
// nonce (12 bytes), ciphertext and tag (16 bytes).
class PasswordSealer {
public:
    explicit PasswordSealer(QString keyDir);

    // Empty result when no key can be had (the caller then keeps nothing in clear either).
    QString Seal(const QByteArray& secret);
    // False when the text is not a sealing of ours (wrong key, damaged, or plain text).
    bool Unseal(const QString& sealed, QByteArray& secret);

private:
    bool LoadKey(bool create);

    QString m_strKeyDir;
    QByteArray m_key;
};
