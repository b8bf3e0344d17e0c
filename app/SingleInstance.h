#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

// One running instance per configuration folder: a lock file and a local socket in
// $XDG_RUNTIME_DIR named after the folder, so instances with folders of their own run side by side.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& configDir);

    // True when this process is the instance. False after a running instance was asked to come to
    // the front (or could not be reached within about 10 s); the caller then ends.
    bool Acquire();

signals:
    void activateRequested();

private:
    QString m_strName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
