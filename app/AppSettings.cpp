/*
 * Works out the configuration and data folders from an override, environment variables and the
 * home directory, and prepares folders for private use. Paths are computed anew on each call, so a
 * later SetConfigDir or a changed variable shows in the next answer. Only the override is stored,
 * in a variable without a lock. Asking for a path creates nothing; that is left to
 * EnsurePrivateDir.
 */
#include "app/AppSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr const char kShippedDefaultPassword[] = "kelpo";

QString g_configDirOverride;

QString EnvOr(const char* name, const QString& fallback) {
    // An unset variable and one set to nothing both read as empty here, so both give the fallback.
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
    // A relative override is resolved against the current directory at the time of the call.
    if (!g_configDirOverride.isEmpty()) return QFileInfo(g_configDirOverride).absoluteFilePath();
    const QByteArray env = qgetenv("LIVEVIEW_CONFIG_DIR");
    if (!env.isEmpty()) return QFileInfo(QString::fromLocal8Bit(env)).absoluteFilePath();
    return XdgDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/liveview");
}

QString DeviceListPath() { return ConfigDir() + QStringLiteral("/DeviceInfo.conf"); }

QString DataDir() { return XdgDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/liveview"); }

bool EnsurePrivateDir(const QString& dir) { return EnsurePrivateDir(dir, nullptr); }

bool EnsurePrivateDir(const QString& dir, QString* why) {
    auto fail = [&](const QString& reason) {
        const QString text = QStringLiteral("the folder %1 %2").arg(dir, reason);
        if (why != nullptr) {
            *why = text;
        } else {
            std::fprintf(stderr, "liveview: %s\n", text.toLocal8Bit().constData());
        }
        return false;
    };
    const QByteArray path = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (!QDir().mkpath(dir)) return fail(QStringLiteral("cannot be made"));
        // The mode mkpath gives depends on the umask, so 0700 is set explicitly.
        if (::chmod(path.constData(), 0700) != 0) return fail(QStringLiteral("cannot be made private"));
        return true;
    }
    if (!S_ISDIR(st.st_mode)) return fail(QStringLiteral("is not a directory"));
    if (st.st_uid != ::geteuid()) {
        return fail(QStringLiteral("belongs to another user (uid %1): refused").arg(st.st_uid));
    }
    // 022 covers the write bits of group and others: 0775 is repaired to 0700, while 0755 stays as
    // it is.
    if ((st.st_mode & 022) != 0 && ::chmod(path.constData(), 0700) != 0) {
        return fail(QStringLiteral("is writable by others and cannot be made private"));
    }
    return true;
}

}  // namespace AppSettings
