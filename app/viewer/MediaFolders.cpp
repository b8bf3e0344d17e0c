/*
 * Works out the default folders for recordings and snapshots and builds file names in them. A
 * folder is looked up in the environment, then in the user's user-dirs.dirs file, then under the
 * home directory. Nothing here creates a folder or a file; the functions only return paths.
 */
#include "app/viewer/MediaFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// The value of key in $XDG_CONFIG_HOME/user-dirs.dirs (KEY="$HOME/Videos"); empty when absent.
QString UserDirsValue(const char* key) {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    QFile f(config + QStringLiteral("/user-dirs.dirs"));
    // A missing file fails to open and one above 64 KiB is not read; both count as having no
    // entry.
    if (f.size() > 64 * 1024 || !f.open(QIODevice::ReadOnly)) return QString();
    QTextStream in(&f);
    const QString prefix = QString::fromLatin1(key) + QLatin1Char('=');
    while (!in.atEnd()) {
        const QString line = in.readLine(4096).trimmed();
        if (!line.startsWith(prefix)) continue;
        QString value = line.mid(prefix.size());
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
        }
        // "$HOME/Videos" loses its first five characters and becomes, say, "/home/u/Videos".
        if (value.startsWith(QLatin1String("$HOME"))) value = QDir::homePath() + value.mid(5);
        // Only absolute paths count; a relative one would land wherever the viewer was started.
        return QDir::isAbsolutePath(value) ? value : QString();
    }
    return QString();
}

QString XdgDir(const char* key, const char* fallback) {
    QString dir = qEnvironmentVariable(key);
    // An unset variable is an empty string, which is not absolute either, so it also leads to the
    // file.
    if (!QDir::isAbsolutePath(dir)) dir = UserDirsValue(key);
    if (dir.isEmpty()) dir = QDir::homePath() + QLatin1Char('/') + QString::fromLatin1(fallback);
    return QDir::cleanPath(dir) + QStringLiteral("/LiveView");
}

}  // namespace

namespace MediaFolders {

QString DefaultRecordingDir() { return XdgDir("XDG_VIDEOS_DIR", "Videos"); }
QString DefaultSnapshotDir() { return XdgDir("XDG_PICTURES_DIR", "Pictures"); }

QString SafeStem(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (out.size() >= 64) break;
        const ushort u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          u == '-' || u == '_';
        // "Front door/2" becomes "Front_door_2".
        out += keep ? c : QLatin1Char('_');
    }
    return out.isEmpty() ? QStringLiteral("view") : out;
}

// SafeStem leaves no '%' in the name, so the chained arg calls cannot take part of it for a place
// marker.
QString SnapshotPath(const QString& dir, const QString& device, int channel) {
    const QString stem = QStringLiteral("%1-%2-%3")
                             .arg(SafeStem(device))
                             .arg(channel)
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = QDir(dir).filePath(stem + QStringLiteral(".png"));
    // Numbering starts at 2 because the plain name counts as the first, and it ends at 999.
    for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n) {
        path = QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(stem).arg(n));
    }
    return path;
}

}  // namespace MediaFolders
