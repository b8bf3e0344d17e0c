#pragma once

#include <QString>

#include "app/viewer/ViewerDevice.h"

class PasswordSealer;

// The viewer's devices file (devices.json in the configuration folder): a JSON object with a
// "devices" array, each entry "name", "host", "port", "user", "password" (sealed, optional),
// "stream" and "channels". Reading checks every field and skips an entry that fails; writing is
// atomic (temporary file, fsync, rename) with mode 0600. GUI thread.
class ViewerDeviceStore {
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr int kMaxDevices = 256;
    static constexpr int kMaxNameChars = 64;
    static constexpr int kMaxHostChars = 253;
    static constexpr int kMaxUserBytes = 64;     // the library's limit
    static constexpr int kMaxPasswordBytes = 4096;
    static constexpr int kMaxChannels = 255;     // what a stream packet's channel field names

    ViewerDeviceStore(QString path, PasswordSealer& sealer);

    // Fills devices from the file (cleared first). False with why set when the file exists but
    // could not be read as a whole (too large, not JSON); entries that fail a check are skipped
    // and counted in Skipped().
    bool Load(ViewerDeviceList& devices, QString* why = nullptr);
    bool Save(const ViewerDeviceList& devices, QString* why = nullptr);
    int Skipped() const { return m_nSkipped; }
    const QString& Path() const { return m_strPath; }

    // The classic dialog's saved list (DeviceInfo.conf) as viewer devices, named by address and
    // port, skipping names already in devices. Answers how many were added.
    static int ImportClassicList(const QString& classicPath, PasswordSealer& sealer,
                                 const QString& defaultPassword, ViewerDeviceList& devices);

    // The checks a device must pass to be kept (also for the edit dialog); why says which failed.
    static bool Valid(const ViewerDevice& device, QString* why = nullptr);

private:
    QString m_strPath;
    PasswordSealer& m_sealer;
    int m_nSkipped = 0;
};
