// Loads arbitrary bytes as the saved device list, saves what was read and loads that again:
// the sanitizers watch every read, and the second load may not find more entries than were saved.
// An input that starts with 0xFE and a 24-bit little-endian length is the rest repeated to that
// length, so that files around the reader's size limit (1 MiB) are reached by small inputs.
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
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (size > 4 && data[0] == 0xFE) {
        const size_t length = size_t{data[1]} | (size_t{data[2]} << 8) | (size_t{data[3]} << 16);
        const QByteArray unit = bytes.mid(4);
        bytes.clear();
        bytes.reserve(static_cast<qsizetype>(length));
        while (static_cast<size_t>(bytes.size()) + static_cast<size_t>(unit.size()) <= length) bytes += unit;
        bytes += unit.left(static_cast<qsizetype>(length) - bytes.size());
    }
    {
        QFile f(paths.input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(bytes);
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
