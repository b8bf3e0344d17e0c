// Loads arbitrary bytes as the saved device list, saves what was read and loads that again:
// the sanitizers watch every read, and the second load may not find more entries than were saved.
#include <tinyxml.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/CDeviceListFile.h"
#include "app/PasswordSealer.h"

namespace {

struct Paths {
    QTemporaryDir dir;
    QString input;
    QString output;
    std::unique_ptr<PasswordSealer> sealer;
    Paths() {
        input = dir.filePath(QStringLiteral("in.conf"));
        output = dir.filePath(QStringLiteral("out/DeviceInfo.conf"));
        sealer = std::make_unique<PasswordSealer>(dir.filePath(QStringLiteral("key")));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Paths paths;
    if (!paths.dir.isValid()) std::abort();
    {
        QFile f(paths.input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    TiXmlDocument doc;
    DeviceMap devices;
    CDeviceListFile in(paths.input, *paths.sealer, QStringLiteral("defpw"));
    in.Load(doc, devices);

    CDeviceListFile out(paths.output, *paths.sealer, QStringLiteral("defpw"));
    if (!out.Save(doc, devices)) return 0;
    DeviceMap again;
    out.Load(doc, again);
    // Texts the code page cannot carry may merge two keys; none may vanish otherwise.
    if (again.size() > devices.size()) std::abort();
    return 0;
}
