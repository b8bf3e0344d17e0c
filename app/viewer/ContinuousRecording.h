#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "app/viewer/ViewerDevice.h"

class QSettings;
class ViewGrid;
class ViewSession;

// The settings of continuous recording, from viewer.ini (section "continuous"); a value that is
// missing, not a number or out of its range takes the default.
struct ContinuousSettings {
    static constexpr int kDefaultSegmentSeconds = 600;
    static constexpr int kMinSegmentSeconds = 2;
    static constexpr int kMaxSegmentSeconds = 86400;
    static constexpr int kDefaultMaxAgeHours = 168;  // a week; 0 keeps any age
    static constexpr int kMaxAgeHoursLimit = 87600;
    static constexpr int kDefaultMaxTotalMB = 10240;
    static constexpr int kMaxTotalMBLimit = 1 << 24;  // 16 TB

    int segmentSeconds = kDefaultSegmentSeconds;
    int maxAgeHours = kDefaultMaxAgeHours;
    int maxTotalMB = kDefaultMaxTotalMB;  // 1 and up: the folder is always bounded

    static ContinuousSettings Load(const QSettings& ini);
};

// Records the live views of devices set to record continuously, in segments of a set length,
// into the recording folder's "continuous" folder (so retention never touches recordings made
// by hand), and keeps that folder within the age and size limits. A view stopped by hand is
// left alone until it goes live again. GUI thread.
class ContinuousRecording : public QObject {
    Q_OBJECT
public:
    ContinuousRecording(ViewGrid& grid, std::function<const ViewerDeviceList&()> devices,
                        std::function<QString()> recordingDir, QObject* parent);

    static constexpr const char* kFolder = "continuous";
    QString Folder() const;
    const ContinuousSettings& Settings() const { return m_settings; }

private:
    void Tick();
    bool WantsRecording(const QString& deviceName) const;

    ViewGrid& m_grid;
    std::function<const ViewerDeviceList&()> m_devices;
    std::function<QString()> m_recordingDir;
    ContinuousSettings m_settings;
    QTimer m_timer;
    QSet<ViewSession*> m_started;  // recordings begun here
    QSet<ViewSession*> m_heldOff;  // stopped by hand while live
    int m_ticksToRetention = 0;
    static constexpr int kTickMs = 1000;
    static constexpr int kRetentionEveryTicks = 3;
};
