#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

// One running instance per configuration folder: a lock file and a local socket named after the
// folder, in $XDG_RUNTIME_DIR (or the user's private $XDG_DATA_HOME/liveview/run when that is
// unset), so instances with folders of their own run side by side.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& configDir);

    // False after a running instance was asked to come to the front; the caller then ends. True
    // otherwise: this process is the instance, taking over a lock that no live instance answers
    // for within about a second (stale, foreign, or with a dead socket).
    bool Acquire();

    static constexpr int kGraceMs = 1000;

signals:
    void activateRequested();

private:
    bool TakeLock();

    QString m_strName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
