#include "app/SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

namespace {

QString RuntimeDir() {
    const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && QDir(QString::fromLocal8Bit(dir)).exists()) return QString::fromLocal8Bit(dir);
    return QDir::tempPath();
}

bool AskRunningInstance(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(250)) return false;
    socket.write("activate\n");
    socket.waitForBytesWritten(250);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

SingleInstance::SingleInstance(const QString& configDir) {
    const QByteArray hash = QCryptographicHash::hash(QDir(configDir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    const QString uid = QString::number(getuid());
    m_strName = RuntimeDir() + QStringLiteral("/liveview-") + uid + QLatin1Char('-') +
                QString::fromLatin1(hash.toHex().left(16));
    m_lock = std::make_unique<QLockFile>(m_strName + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);  // a lock is stale only when its process is gone
}

bool SingleInstance::Acquire() {
    // Like looking for the running instance's window: up to 40 tries, 250 ms apart.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (m_lock->tryLock(0)) {
            const QString path = m_strName + QStringLiteral(".sock");
            QLocalServer::removeServer(path);
            m_server.setSocketOptions(QLocalServer::UserAccessOption);
            if (m_server.listen(path)) {
                connect(&m_server, &QLocalServer::newConnection, this, [this] {
                    while (QLocalSocket* s = m_server.nextPendingConnection()) {
                        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                        emit activateRequested();
                    }
                });
            }
            return true;
        }
        if (AskRunningInstance(m_strName + QStringLiteral(".sock"))) return false;
        QThread::msleep(250);
    }
    return false;
}
