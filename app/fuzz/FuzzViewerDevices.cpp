// Loads arbitrary bytes as the viewer's devices file, saves what was read and loads that again:
// every device kept must pass the store's own checks, and the saved file must give back the
// same list with nothing skipped. An input that starts with 0xFE and a 24-bit little-endian
// length stands for a long file: the rest is a head, a 0x00, a unit, a 0x00 and a tail (or only
// a unit), and the file is the head, the unit repeated, the tail and spaces to that length, so
// that files around the 1 MB limit (and past the device count limit) are reached by small inputs.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/PasswordSealer.h"
#include "app/fuzz/ViewerFuzzFolder.h"
#include "app/viewer/ViewerDeviceStore.h"

namespace {

QByteArray Expand(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (size <= 4 || data[0] != 0xFE) return bytes;
    const qsizetype length = qsizetype{data[1]} | (qsizetype{data[2]} << 8) | (qsizetype{data[3]} << 16);
    QByteArray rest = bytes.mid(4);
    QByteArray head;
    QByteArray unit = rest;
    QByteArray tail;
    const qsizetype first = rest.indexOf('\0');
    const qsizetype second = first < 0 ? -1 : rest.indexOf('\0', first + 1);
    if (second >= 0) {
        head = rest.left(first);
        unit = rest.mid(first + 1, second - first - 1);
        tail = rest.mid(second + 1);
    }
    QByteArray out;
    out.reserve(length);
    out += head.left(length);
    while (!unit.isEmpty() && out.size() + unit.size() + tail.size() <= length) out += unit;
    out += tail.left(length - out.size());
    if (out.size() < length) out += QByteArray(length - out.size(), ' ');
    return out;
}

bool Same(const ViewerDevice& a, const ViewerDevice& b) {
    return a.name == b.name && a.host == b.host && a.port == b.port && a.user == b.user &&
           a.password == b.password && a.hasPassword == b.hasPassword && a.stream == b.stream &&
           a.channels == b.channels;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ViewerFuzzFolder folder;
    static PasswordSealer sealer(folder.dir.path());
    const QByteArray bytes = Expand(data, size);
    const QString input = folder.dir.filePath(QStringLiteral("in.json"));
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(bytes);
    }
    ViewerDeviceStore in(input, sealer);
    ViewerDeviceList devices;
    const bool loaded = in.Load(devices);
    if (bytes.size() > ViewerDeviceStore::kMaxFileBytes) Check(!loaded);
    Check(loaded || devices.empty());
    Check(static_cast<int>(devices.size()) <= ViewerDeviceStore::kMaxDevices);
    for (size_t i = 0; i < devices.size(); ++i) {
        Check(ViewerDeviceStore::Valid(devices[i]));
        for (size_t j = 0; j < i; ++j) Check(devices[j].name != devices[i].name);
    }

    ViewerDeviceStore out(folder.dir.filePath(QStringLiteral("out/devices.json")), sealer);
    Check(out.Save(devices));
    ViewerDeviceList again;
    Check(out.Load(again));
    Check(out.Skipped() == 0 && again.size() == devices.size());
    for (size_t i = 0; i < devices.size(); ++i) Check(Same(devices[i], again[i]));
    return 0;
}
