/*
 * A one-second timer drives the work: each Tick compares what the device list asks for with what
 * the grid's sessions are doing, then starts or stops recordings to match. The limits are read
 * from viewer.ini once, at construction, while the device list and the recording folder are asked
 * for anew on each tick, so changes to them take effect without a restart. m_started and m_heldOff
 * carry the state from tick to tick. Retention runs at the end of a tick, once the files in use
 * are known.
 */
#include "app/viewer/ContinuousRecording.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "app/AppSettings.h"
#include "app/viewer/MediaFolders.h"
#include "app/viewer/RecordingRetention.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewGrid.h"
#include "app/viewer/ViewSession.h"
#include "player/StreamRecorder.h"

namespace {

// The value is read as 64 bits so that the range check comes before the narrowing: 4294967896
// gives the fallback, where a bare cast to int would turn it into 600. A missing key or plain text
// leaves ok false.
int Bounded(const QSettings& ini, const char* key, int fallback, int low, int high) {
    bool ok = false;
    const qlonglong v = ini.value(QLatin1String(key)).toLongLong(&ok);
    return ok && v >= low && v <= high ? static_cast<int>(v) : fallback;
}

}  // namespace

ContinuousSettings ContinuousSettings::Load(const QSettings& ini) {
    ContinuousSettings s;
    s.segmentSeconds = Bounded(ini, "continuous/segmentSeconds", kDefaultSegmentSeconds,
                               kMinSegmentSeconds, kMaxSegmentSeconds);
    s.maxAgeHours =
        Bounded(ini, "continuous/maxAgeHours", kDefaultMaxAgeHours, 0, kMaxAgeHoursLimit);
    s.maxTotalMB = Bounded(ini, "continuous/maxTotalMB", kDefaultMaxTotalMB, 1, kMaxTotalMBLimit);
    return s;
}

ContinuousRecording::ContinuousRecording(ViewGrid& grid,
                                         std::function<const ViewerDeviceList&()> devices,
                                         std::function<QString()> recordingDir, QObject* parent)
    : QObject(parent),
      m_grid(grid),
      m_devices(std::move(devices)),
      m_recordingDir(std::move(recordingDir)) {
    const QSettings ini(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"),
                        QSettings::IniFormat);
    m_settings = ContinuousSettings::Load(ini);
    connect(&m_timer, &QTimer::timeout, this, &ContinuousRecording::Tick);
    m_timer.start(kTickMs);
}

QString ContinuousRecording::Folder() const {
    return m_recordingDir() + QLatin1Char('/') + QLatin1String(kFolder);
}

// A name that is not in the list counts as not wanted, so Tick also ends its own recording of a
// tile whose device is gone from the list.
bool ContinuousRecording::WantsRecording(const QString& deviceName) const {
    for (const ViewerDevice& d : m_devices()) {
        if (d.name == deviceName) return d.continuousRecording;
    }
    return false;
}

void ContinuousRecording::Tick() {
    const QString folder = Folder();
    QSet<QString> inUse;
    bool any = false;
    QSet<ViewSession*> present;
    for (TileWidget* tile : m_grid.Tiles()) {
        ViewSession* session = &tile->Session();
        present.insert(session);
        const bool live = session->Current().state == ViewStateMachine::State::Live;
        const bool wanted = !tile->DeviceName().isEmpty() && WantsRecording(tile->DeviceName());
        // A session in m_started that no longer records was ended elsewhere. This must come before
        // the start test below, which would otherwise begin the recording again in the same tick.
        if (m_started.contains(session) && !session->Recording()) {
            m_started.remove(session);
            // Stopped by hand while the view played on: not restarted until it is live again.
            if (live) m_heldOff.insert(session);
        }
        if (!live) m_heldOff.remove(session);
        if (m_started.contains(session) && !wanted) {
            session->StopRecording();  // the setting was turned off
            m_started.remove(session);
        }
        // A recording begun by hand already makes Recording() true, so it is neither doubled nor
        // entered in m_started. A failed start is not remembered and is tried again on the next
        // tick.
        if (wanted && live && !session->Recording() && !m_heldOff.contains(session)) {
            RecorderSettings settings;
            settings.directory = QFile::encodeName(folder).toStdString();
            settings.name = MediaFolders::SafeStem(tile->DeviceName()).toStdString();
            settings.channel = tile->Channel();
            settings.splitSeconds = static_cast<uint32_t>(m_settings.segmentSeconds);
            QString why;
            if (session->StartRecording(settings, &why)) m_started.insert(session);
        }
        // Retention is told of the files of all recording sessions in the grid, whoever began
        // them.
        if (session->Recording()) {
            const QString file = session->RecordingFile();
            if (!file.isEmpty()) inUse.insert(QFileInfo(file).absoluteFilePath());
        }
        any = any || m_started.contains(session);
    }
    // Tiles a smaller layout took away.
    m_started.intersect(present);
    m_heldOff.intersect(present);
    // The counter starts at 0, so the first tick can already run retention; after that it counts 3
    // down to 0 and runs on every third tick. With nothing recorded and no folder there is nothing
    // to prune.
    if (--m_ticksToRetention > 0 || (!any && !QFileInfo::exists(folder))) return;
    m_ticksToRetention = kRetentionEveryTicks;
    RecordingRetention::Limits limits;
    limits.maxAgeSeconds = static_cast<int64_t>(m_settings.maxAgeHours) * 3600;
    // Widened before the shift: 10240 MB is 10737418240 bytes, more than 32 bits hold.
    limits.maxTotalBytes = static_cast<uint64_t>(m_settings.maxTotalMB) << 20;
    RecordingRetention::Apply(folder, limits, inUse, QDateTime::currentDateTime());
}
