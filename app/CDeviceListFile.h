#pragma once

#include <QString>

#include "app/DeviceEntry.h"

class PasswordSealer;
class TiXmlDocument;

// Reads and writes the saved device list (DeviceInfo.conf). Texts in the file are 8-bit in the
// ANSI code page; psw is sealed. Runs on the user-interface thread.
class CDeviceListFile {
public:
    CDeviceListFile(QString path, PasswordSealer& sealer, QString defaultPassword);

    // Fills devices from the file; a missing or broken file leaves them as they are.
    void Load(TiXmlDocument& doc, DeviceMap& devices);
    // Replaces the file's content with the whole list, atomically (temporary file, fsync,
    // rename), mode 0600. False when it could not be written; the file is then untouched.
    bool Save(TiXmlDocument& doc, const DeviceMap& devices);

    const QString& Path() const { return m_strPath; }

private:
    QString m_strPath;
    PasswordSealer& m_sealer;
    QString m_strDefaultPassword;
};
