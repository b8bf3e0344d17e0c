#pragma once

// A private folder with a fixed sealing key, so that passwords sealed by one run (the seed
// maker) open in another (the fuzz target). Only for fuzzing: the key is no secret.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

// In memory where it can be: the store syncs every file it writes.
inline QString ViewerFuzzFolderTemplate() {
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return base + QStringLiteral("/lv_fuzz_viewer_XXXXXX");
}

struct ViewerFuzzFolder {
    QTemporaryDir dir{ViewerFuzzFolderTemplate()};
    ViewerFuzzFolder() {
        if (!dir.isValid()) std::abort();
        QFile key(dir.filePath(QStringLiteral("key")));
        if (!key.open(QIODevice::WriteOnly)) std::abort();
        key.write(QByteArray(32, 'k'));
        key.close();
        if (!key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) std::abort();
    }
};
