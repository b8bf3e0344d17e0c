#pragma once

#include <QString>
#include <cstdint>
#include <map>

// One remembered device. A new entry starts with the defaults below; psw with the
// DefaultPassword setting.
struct DeviceEntry {
    QString ip;  // the server text exactly as typed: the key
    QString user = QStringLiteral("admin");
    QString psw;
    int32_t port = 34567;
    int32_t logined = 0;  // non-zero: logged in to during the run that wrote the file
    // The file's sealed psw when this run's key could not open it (missing, damaged or another
    // key): psw is then empty, and an entry saved with an empty psw keeps this text.
    QString sealedPsw;
};

// Keys ordered by their UTF-16 code units (QString's operator<), so "10.0.0.10" < "10.0.0.2".
using DeviceMap = std::map<QString, DeviceEntry>;
