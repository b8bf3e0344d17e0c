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
};

// Keys ordered by their UTF-16 code units (QString's operator<), so "10.0.0.10" < "10.0.0.2".
using DeviceMap = std::map<QString, DeviceEntry>;
