#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// Which stream a device's views use: Auto takes the sub stream in a grid tile and the main
// stream for a view shown alone or full screen; the others force one.
enum class StreamPreference { Auto, Main, Sub };

// One device of the viewer, keyed by its name (two devices may share an address).
struct ViewerDevice {
    QString name;
    QString host;  // dotted IPv4 or a host name
    int32_t port = 34567;
    QString user = QStringLiteral("admin");
    QByteArray password;       // in memory only; sealed in the file
    bool hasPassword = false;  // false: the default password setting applies
    StreamPreference stream = StreamPreference::Auto;
    int32_t channels = 0;              // learned at the last login; 0 unknown
    bool continuousRecording = false;  // its live views record all the time, in segments
};

using ViewerDeviceList = std::vector<ViewerDevice>;

const char* StreamPreferenceName(StreamPreference p);
bool StreamPreferenceFromName(const QString& name, StreamPreference& p);
