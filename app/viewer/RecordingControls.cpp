/*
 * Provides the recording menu and carries out its commands: recording the focused view by hand,
 * taking snapshots, and choosing the folder and when a new file begins. The choices are loaded
 * from viewer.ini in the constructor and written back as soon as one changes. ToggleRecording
 * hands them to the tile's session when a recording starts, while TakeSnapshot fetches a picture
 * and writes it as PNG. Results and failures go to the status bar, and RefreshRecordAction keeps
 * the menu's check mark in line with the session.
 */
#include "app/viewer/RecordingControls.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>

#include "app/AppSettings.h"
#include "app/viewer/MediaFolders.h"
#include "app/viewer/TileVideoWindow.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewGrid.h"
#include "player/StreamRecorder.h"

RecordingControls::RecordingControls(ViewGrid& grid, QStatusBar* status, QWidget* parent)
    : QObject(parent), m_grid(grid), m_status(status), m_parent(parent) {
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    m_strRecordingDir = s.value(QStringLiteral("recording/folder")).toString();
    // Kept in bytes but stored in megabytes: 256 becomes 268435456. A missing or non-numeric entry
    // gives 0, which the menu shows as "never".
    m_nSplitBytes = s.value(QStringLiteral("recording/splitMB"), 0).toULongLong() << 20;
    m_bSplitHourly = s.value(QStringLiteral("recording/splitHourly"), false).toBool();
    m_bSnapshotAsDrawn = s.value(QStringLiteral("snapshot/asDrawn"), false).toBool();
}

void RecordingControls::SetSnapshotAsDrawn(bool on) {
    m_bSnapshotAsDrawn = on;
    // The QSettings object lives only for this call; its destructor writes the pending change to
    // the file.
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("snapshot/asDrawn"), on);
}

void RecordingControls::BuildMenu(QMenuBar* bar) {
    QMenu* menu = bar->addMenu(tr("&Recording"));
    // R and S belong to the focused tile (its key handler), so typing in the device list or a
    // dialog never starts a recording.
    m_recordAction = menu->addAction(tr("&Record the focused view") + QStringLiteral("\tR"), this,
                                     [this] { ToggleRecording(m_grid.FocusedTile()); });
    m_recordAction->setObjectName(QStringLiteral("record"));
    m_recordAction->setCheckable(true);
    m_snapshotAction = menu->addAction(tr("&Snapshot of the focused view") + QStringLiteral("\tS"),
                                       this, [this] { TakeSnapshot(m_grid.FocusedTile()); });
    m_snapshotAction->setObjectName(QStringLiteral("snapshot"));
    QAction* asDrawn = menu->addAction(tr("Snapshots &as drawn in the tile"));
    asDrawn->setObjectName(QStringLiteral("snapshotAsDrawn"));
    asDrawn->setCheckable(true);
    // Set before the signal is connected, so showing the stored choice does not write it back to
    // the file.
    asDrawn->setChecked(m_bSnapshotAsDrawn);
    connect(asDrawn, &QAction::toggled, this, &RecordingControls::SetSnapshotAsDrawn);
    menu->addSeparator();
    menu->addAction(tr("Recording &folder…"), this, [this] {
        const QString dir =
            QFileDialog::getExistingDirectory(m_parent, tr("Recording folder"), RecordingDir());
        // An empty result means the dialog was cancelled. It must not reach SetRecordingDir, where
        // an empty string selects the default folder.
        if (!dir.isEmpty()) SetRecordingDir(dir);
    });
    menu->addAction(tr("Recording folder: the &default"), this,
                    [this] { SetRecordingDir(QString()); });
    QAction* hourly = menu->addAction(tr("A new file every &hour"));
    hourly->setCheckable(true);
    hourly->setChecked(m_bSplitHourly);
    connect(hourly, &QAction::toggled, this, [this](bool on) {
        m_bSplitHourly = on;
        QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("recording/splitHourly"), on);
    });
    QMenu* size = menu->addMenu(tr("A new file at &size"));
    auto* sizes = new QActionGroup(this);
    // The action group is exclusive, so choosing one size clears the others. A size set in the
    // file that is not offered here, such as 512, stays in force with no entry checked.
    for (const int mb : {0, 256, 1024, 4096}) {
        QAction* a = size->addAction(mb == 0 ? tr("never") : tr("%1 MB").arg(mb));
        a->setCheckable(true);
        // The cast comes before the shift because 4096 MB is 4294967296 bytes, which does not fit
        // in 32 bits.
        a->setChecked(static_cast<uint64_t>(mb) << 20 == m_nSplitBytes);
        sizes->addAction(a);
        // Connected to triggered, not toggled: toggled would also fire for the entry that loses
        // its check mark and store that one's size.
        connect(a, &QAction::triggered, this, [this, mb] {
            m_nSplitBytes = static_cast<uint64_t>(mb) << 20;
            QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"),
                        QSettings::IniFormat);
            s.setValue(QStringLiteral("recording/splitMB"), mb);
        });
    }
}

// The default is worked out on each call and not stored, so an empty setting keeps following it.
QString RecordingControls::RecordingDir() const {
    return m_strRecordingDir.isEmpty() ? MediaFolders::DefaultRecordingDir() : m_strRecordingDir;
}

void RecordingControls::SetRecordingDir(const QString& dir) {
    m_strRecordingDir = dir;
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("recording/folder"), dir);
}

QString RecordingControls::SnapshotDir() const { return MediaFolders::DefaultSnapshotDir(); }

void RecordingControls::RefreshRecordAction() {
    // The tile check has to come before FocusedTile() is dereferenced. setChecked does not emit
    // triggered, so bringing the mark up to date never starts or stops a recording.
    if (m_recordAction == nullptr || m_grid.Tiles().empty()) return;
    m_recordAction->setChecked(m_grid.FocusedTile()->Session().Recording());
}

void RecordingControls::OnRecordingEnded(const QString& file, const QString& error) {
    // An error takes precedence over the file name, and when both are empty nothing is shown.
    if (!error.isEmpty()) {
        m_status->showMessage(tr("The recording failed: %1").arg(error), 10000);
    } else if (!file.isEmpty()) {
        m_status->showMessage(tr("Recorded to %1").arg(file), 8000);
    }
}

void RecordingControls::ToggleRecording(TileWidget* tile) {
    if (tile == nullptr) return;
    ViewSession& session = tile->Session();
    // This also stops a recording that ContinuousRecording began. Its next tick finds the session
    // no longer recording and, if the view is still live, holds off from starting it again.
    if (session.Recording()) {
        session.StopRecording();
    } else if (!session.Active() || tile->DeviceName().isEmpty()) {
        m_status->showMessage(tr("Nothing to record: the view is not playing"), 6000);
    } else {
        RecorderSettings settings;
        // The folder and file name leave Qt as byte strings: encodeName gives the path in the form
        // the file system expects, and SafeStem makes the device name a single path component, so
        // "Front/Door" becomes "Front_Door".
        settings.directory = QFile::encodeName(RecordingDir()).toStdString();
        settings.name = MediaFolders::SafeStem(tile->DeviceName()).toStdString();
        settings.channel = tile->Channel();
        settings.splitBytes = m_nSplitBytes;
        settings.splitHourly = m_bSplitHourly;
        QString why;
        if (session.StartRecording(settings, &why)) {
            m_status->showMessage(tr("Recording %1 channel %2 to %3")
                                      .arg(tile->DeviceName())
                                      .arg(tile->Channel())
                                      .arg(RecordingDir()),
                                  8000);
        } else {
            m_status->showMessage(tr("Cannot record: %1").arg(why), 10000);
        }
    }
    // A checkable action flips its own mark when clicked, even if the recording could not start.
    // This sets it back to what the session really does.
    RefreshRecordAction();
}

// Tries up to two sources for the picture, then saves it. Returns the path of the file, or an
// empty string after any failure.
QString RecordingControls::TakeSnapshot(TileWidget* tile) {
    if (tile == nullptr) return QString();
    QImage picture;
    int32_t width = 0;
    int32_t height = 0;
    const ViewSession::Info& info = tile->Session().Current();
    // The decoded size is only asked for while the view is live. As drawn, or in another state,
    // the picture comes from the fallback below.
    if (!m_bSnapshotAsDrawn && info.state == ViewStateMachine::State::Live) {
        // The decoded picture's own size, as the device sends it; the tile's when none comes soon.
        width = info.width;
        height = info.height;
        picture = tile->Session().Window().Capture(width, height, kCaptureWaitMs);
    }
    if (picture.isNull()) {
        // Also reached when Capture gave nothing. The deep copy lets the picture outlive the
        // callback without sharing pixels with the image passed to it.
        tile->Session().Window().WithImage([&](const QImage& image) { picture = image.copy(); });
    }
    if (picture.isNull() || tile->DeviceName().isEmpty()) {
        m_status->showMessage(tr("No snapshot: the view shows no picture"), 6000);
        return QString();
    }
    const QString dir = SnapshotDir();
    // mkpath creates missing parent folders too and succeeds when the folder is already there.
    if (!QDir().mkpath(dir)) {
        m_status->showMessage(tr("No snapshot: the folder %1 cannot be made").arg(dir), 10000);
        return QString();
    }
    const QString path = MediaFolders::SnapshotPath(dir, tile->DeviceName(), tile->Channel());
    // RGB32 has no alpha channel, so the PNG is written without transparency.
    if (!picture.convertToFormat(QImage::Format_RGB32).save(path, "PNG")) {
        m_status->showMessage(tr("No snapshot: %1 could not be written").arg(path), 10000);
        return QString();
    }
    m_status->showMessage(tr("Snapshot saved to %1").arg(path), 8000);
    return path;
}
