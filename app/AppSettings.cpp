#include "app/AppSettings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

namespace {

constexpr const char kShippedDefaultPassword[] = "kelpo";

QString g_configDirOverride;

QString EnvOr(const char* name, const QString& fallback) {
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromLocal8Bit(v);
}

QString XdgDir(const char* variable, const char* homeRelative) {
    const QByteArray v = qgetenv(variable);
    // The XDG rules ignore relative values.
    if (!v.isEmpty() && v.startsWith('/')) return QString::fromLocal8Bit(v);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelative);
}

}  // namespace

namespace AppSettings {

QString DefaultPassword() { return EnvOr("LIVEVIEW_DEFAULT_PASSWORD", QString::fromLatin1(kShippedDefaultPassword)); }

void SetConfigDir(const QString& dir) { g_configDirOverride = dir; }

QString ConfigDir() {
    if (!g_configDirOverride.isEmpty()) return QFileInfo(g_configDirOverride).absoluteFilePath();
    const QByteArray env = qgetenv("LIVEVIEW_CONFIG_DIR");
    if (!env.isEmpty()) return QFileInfo(QString::fromLocal8Bit(env)).absoluteFilePath();
    return XdgDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/liveview");
}

QString DeviceListPath() { return ConfigDir() + QStringLiteral("/DeviceInfo.conf"); }

QString DataDir() { return XdgDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/liveview"); }

bool EnsurePrivateDir(const QString& dir) {
    QFileInfo info(dir);
    if (info.isDir()) return true;
    if (!QDir().mkpath(dir)) return false;
    return ::chmod(QFile::encodeName(dir).constData(), 0700) == 0;
}

}  // namespace AppSettings
