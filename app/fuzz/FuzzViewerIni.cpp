// Takes arbitrary bytes as the viewer's viewer.ini through what the viewer does with it at start:
// the size and file-type check before the settings library opens it, then every value the
// viewer reads, converted and bounded as the viewer does, and the window geometry and state
// restored into a real main window. A file over the limit must be put aside (and the settings
// then start from their defaults); every value taken must lie in the viewer's ranges.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/AppSettings.h"
#include "app/BoundedFileRead.h"
#include "app/fuzz/ViewerFuzzFolder.h"
#include "app/viewer/ViewGrid.h"
#include "app/viewer/ViewerDeviceStore.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

QApplication& App() {
    static int argc = 1;
    static char name[] = "lv_fuzz_app_ViewerIni";
    static char* argv[] = {name, nullptr};
    // A real window without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// The tile list as the viewer restores it: "NAME:CHANNEL" or "NAME", at most kMaxTiles.
void ReadTiles(const QStringList& tiles) {
    for (int i = 0; i < ViewGrid::kMaxTiles && i < tiles.size(); ++i) {
        const QString& v = tiles[i];
        if (v.isEmpty()) continue;
        const int colon = v.lastIndexOf(QLatin1Char(':'));
        bool ok = true;
        const int channel = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 1;
        const QString name = colon > 0 ? v.left(colon) : v;
        // A tile is taken only for a named device and a channel in range.
        if (ok && channel >= 1 && channel <= ViewerDeviceStore::kMaxChannels)
            Check(!name.isEmpty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    App();
    static ViewerFuzzFolder folder;
    static QMainWindow window;
    const QString path = folder.dir.filePath(QStringLiteral("viewer.ini"));
    const QString aside = path + QStringLiteral(".refused");
    QFile::remove(aside);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    Check(
        SettingsFileUsable(QFile::encodeName(path).toStdString(), AppSettings::kMaxViewerIniBytes));
    const bool over = size > AppSettings::kMaxViewerIniBytes;
    Check(QFile::exists(path) == !over && QFile::exists(aside) == over);

    QSettings s(path, QSettings::IniFormat);
    if (over) Check(s.allKeys().isEmpty());
    int layout = s.value(QStringLiteral("layout"), 4).toInt();
    if (!ViewGrid::LayoutValid(layout)) layout = 4;
    Check(ViewGrid::LayoutValid(layout));
    ReadTiles(s.value(QStringLiteral("tiles")).toStringList());
    (void)s.value(QStringLiteral("recording/folder")).toString();
    const uint64_t splitBytes = s.value(QStringLiteral("recording/splitMB"), 0).toULongLong() << 20;
    (void)splitBytes;
    (void)s.value(QStringLiteral("recording/splitHourly"), false).toBool();
    (void)s.value(QStringLiteral("snapshot/asDrawn"), false).toBool();
    (void)s.value(QStringLiteral("sound/muted"), true).toBool();
    const int volume = std::clamp(s.value(QStringLiteral("sound/volume"), 80).toInt(), 0, 100);
    Check(volume >= 0 && volume <= 100);
    (void)window.restoreGeometry(s.value(QStringLiteral("geometry")).toByteArray());
    (void)window.restoreState(s.value(QStringLiteral("state")).toByteArray());
    return 0;
}
