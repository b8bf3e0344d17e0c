#include "app/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include "app/AppSettings.h"

namespace {

// An existing directory (not a link) owned by the user, with none of the mode bits in
// forbidden: no one else can place or replace a lock or a socket there.
bool IsOwnDir(const QString& dir, mode_t forbidden) {
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & forbidden) == 0;
}

// $XDG_RUNTIME_DIR when it is set and the user's alone to write; else a private folder in the user's data folder,
// made when missing. Empty when neither can be had: nothing is then placed anywhere shared.
QString RuntimeDir() {
    const QByteArray env = qgetenv("XDG_RUNTIME_DIR");
    if (!env.isEmpty() && env.startsWith('/')) {
        const QString dir = QString::fromLocal8Bit(env);
        if (IsOwnDir(dir, 022)) return dir;
    }
    const QString fallback = AppSettings::DataDir() + QStringLiteral("/run");
    if (!AppSettings::EnsurePrivateDir(fallback)) return QString();
    ::chmod(QFile::encodeName(fallback).constData(), 0700);
    return IsOwnDir(fallback, 077) ? fallback : QString();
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
    const QString dir = RuntimeDir();
    if (dir.isEmpty()) return;
    const QByteArray hash = QCryptographicHash::hash(QDir(configDir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    m_strName = dir + QStringLiteral("/liveview-") + QString::fromLatin1(hash.toHex().left(16));
    m_lock = std::make_unique<QLockFile>(m_strName + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);  // a lock is stale only when its process is gone
}

bool SingleInstance::TakeLock() {
    if (!m_lock->tryLock(0)) return false;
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

bool SingleInstance::Acquire() {
    if (!m_lock) return true;  // no private folder for the lock: run unguarded
    if (TakeLock()) return true;
    // A running instance answers at once; one that is just starting listens within moments of
    // taking the lock. Nothing answering within the grace means the lock is stale or foreign (or
    // its instance's socket is dead): this start goes on and takes the place over.
    const QDeadlineTimer grace(kGraceMs);
    do {
        if (AskRunningInstance(m_strName + QStringLiteral(".sock"))) return false;
        if (TakeLock()) return true;
        QThread::msleep(50);
    } while (!grace.hasExpired());
    m_lock->removeStaleLockFile();
    if (!TakeLock()) {
        QFile::remove(m_strName + QStringLiteral(".lock"));
        TakeLock();
    }
    return true;
}
