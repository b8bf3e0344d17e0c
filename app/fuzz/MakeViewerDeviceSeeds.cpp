// Writes the seeds of the viewer's devices file target with the viewer's own save, under the
// fuzz folder's fixed key: make-viewer-device-seeds DIR.
#include <QDir>
#include <QFile>
#include <cstdio>

#include "app/PasswordSealer.h"
#include "app/fuzz/ViewerFuzzFolder.h"
#include "app/viewer/ViewerDeviceStore.h"

namespace {

// Fills just the fields a seed cannot do without; user, password, stream and channels keep the
// defaults of ViewerDevice unless the caller sets them.
ViewerDevice Device(const QString& name, const QString& host, int port) {
    ViewerDevice d;
    d.name = name;
    d.host = host;
    d.port = port;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    // Declared before the sealer: the folder's constructor writes the key file the sealer works
    // with, and the folder must outlive it because the temporary directory goes away with it.
    ViewerFuzzFolder folder;
    PasswordSealer sealer(folder.dir.path());

    ViewerDevice withPassword = Device(QStringLiteral("yard"), QStringLiteral("192.0.2.10"), 34567);
    withPassword.password = "kelpo";
    withPassword.hasPassword = true;
    withPassword.stream = StreamPreference::Sub;
    withPassword.channels = 4;
    ViewerDevice named = Device(QString::fromUtf8("Front door \xc3\xa9"), QStringLiteral("cam-1.example"), 1);
    named.user = QStringLiteral("operator");
    named.stream = StreamPreference::Main;
    named.channels = 255;
    // Save must accept these lengths and this port, or the run ends with status 1.
    ViewerDevice longest = Device(QString(64, QLatin1Char('n')), QString(253, QLatin1Char('h')), 65535);
    longest.user = QString(64, QLatin1Char('u'));
    longest.password = QByteArray(4096, 'p');
    longest.hasPassword = true;
    // The password flag is set while the password stays empty, a state the fuzz target tells apart
    // from having no password.
    ViewerDevice empty = Device(QStringLiteral("empty-password"), QStringLiteral("10.0.0.1"), 80);
    empty.hasPassword = true;
    ViewerDeviceList many;
    for (int i = 0; i < ViewerDeviceStore::kMaxDevices; ++i) {
        many.push_back(Device(QStringLiteral("cam%1").arg(i), QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1),
                              34567));
    }

    const struct {
        const char* name;
        ViewerDeviceList devices;
    } seeds[] = {
        {"none", {}},
        {"one", {withPassword}},
        {"three-kinds", {withPassword, named, empty}},
        {"longest-fields", {longest}},
        {"device-limit", many},
    };
    for (const auto& s : seeds) {
        // The seed's name is the whole file name. The first failing save stops the run, and seeds
        // written before it stay in place.
        ViewerDeviceStore store(dir + QStringLiteral("/") + QString::fromLatin1(s.name), sealer);
        QString why;
        if (!store.Save(s.devices, &why)) {
            std::fprintf(stderr, "%s: %s\n", s.name, qPrintable(why));
            return 1;
        }
    }
    return 0;
}
