#pragma once

#include <QString>
#include <cstddef>
#include <string>

#include "app/DeviceEntry.h"

class PasswordSealer;
class TiXmlDocument;

// Reads and writes the saved device list (DeviceInfo.conf). Texts in the file are 8-bit in the
// ANSI code page; psw is sealed. Runs on the user-interface thread.
class CDeviceListFile {
public:
    CDeviceListFile(QString path, PasswordSealer& sealer, QString defaultPassword);

    // The largest file and the deepest element nesting Load takes (the list itself is three
    // levels deep); anything beyond is refused before it is parsed.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;
    static constexpr size_t kMaxDepth = 16;

    // Fills devices from the file; a missing or broken file leaves them as they are. A file that
    // is no regular file, or over a limit above, gives no entries: one line saying why goes to
    // standard error and to Problem(), and the file is left as it is.
    void Load(TiXmlDocument& doc, DeviceMap& devices);
    // Replaces the file's content with the whole list, atomically (temporary file, fsync,
    // rename), mode 0600. False when it could not be written; the file is then untouched.
    bool Save(TiXmlDocument& doc, const DeviceMap& devices);

    const QString& Path() const { return m_strPath; }
    // What the last Load or Save could not do (a refused file or folder, passwords that could
    // not be unsealed or sealed); empty when there was nothing to tell.
    const QString& Problem() const { return m_strProblem; }

private:
    void Refuse(const std::string& why);
    void Tell(const QString& problem);

    QString m_strPath;
    PasswordSealer& m_sealer;
    QString m_strDefaultPassword;
    QString m_strProblem;
};
