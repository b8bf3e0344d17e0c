#pragma once

// A private folder with a fixed sealing key, so that passwords sealed by one run (the seed
// maker) open in another (the fuzz target). Only for fuzzing: the key is no secret.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

struct ViewerFuzzFolder {
    QTemporaryDir dir;
    ViewerFuzzFolder() {
        if (!dir.isValid()) std::abort();
        QFile key(dir.filePath(QStringLiteral("key")));
        if (!key.open(QIODevice::WriteOnly)) std::abort();
        key.write(QByteArray(32, 'k'));
        key.close();
        if (!key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) std::abort();
    }
};
