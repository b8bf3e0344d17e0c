#include "app/viewer/ViewerWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <QVBoxLayout>

#include "app/AppSettings.h"
#include "app/PasswordSealer.h"
#include "app/viewer/AudioOutput.h"
#include "app/viewer/DeviceDialog.h"
#include "app/viewer/MediaFolders.h"
#include "player/StreamRecorder.h"
#include "app/viewer/TileVideoWindow.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewerDeviceStore.h"

namespace {

constexpr int kLayouts[] = {1, 4, 6, 8, 9, 16};

const char* LayoutName(int tiles) {
    switch (tiles) {
        case 1:
            return "1";
        case 4:
            return "2x2";
        case 6:
            return "1+5";
        case 8:
            return "1+7";
        case 9:
            return "3x3";
        default:
            return "4x4";
    }
}

bool LayoutValid(int tiles) {
    for (int t : kLayouts) {
        if (t == tiles) return true;
    }
    return false;
}

// Where tile i of a layout goes: row, column, row span, column span.
struct Cell {
    int row, column, rows, columns;
};
Cell CellOf(int layout, int i) {
    if (layout == 6 || layout == 8) {
        const int big = layout == 6 ? 2 : 3;  // the large tile's side in small tiles
        if (i == 0) return {0, 0, big, big};
        const int k = i - 1;
        if (k < big) return {k, big, 1, 1};  // the column on the right
        return {big, k - big, 1, 1};         // the row below
    }
    int side = 1;
    while (side * side < layout) ++side;
    return {i / side, i % side, 1, 1};
}

// The device tree: dragging a device or a channel carries the channel (a device: channel 1).
class ChannelDragTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        if (items.isEmpty()) return nullptr;
        const QTreeWidgetItem* item = items.first();
        const int channel = item->parent() != nullptr ? item->data(0, Qt::UserRole + 1).toInt() : 1;
        const QString device = item->data(0, Qt::UserRole).toString();
        auto* mime = new QMimeData();
        mime->setData(QString::fromLatin1(TileWidget::kChannelMime),
                      device.toUtf8() + '\n' + QByteArray::number(channel));
        return mime;
    }
    QStringList mimeTypes() const override { return {QString::fromLatin1(TileWidget::kChannelMime)}; }
};

}  // namespace

ViewerWindow::ViewerWindow(const ViewerOptions& options, ViewStateMachine::Clock clock, QWidget* parent)
    : QMainWindow(parent), m_clock(std::move(clock)), m_audio(std::make_unique<AudioOutput>()) {
    setWindowTitle(tr("LiveView"));
    m_sealer = std::make_unique<PasswordSealer>(AppSettings::DataDir());
    const QString path = options.devicesPath.isEmpty()
                             ? AppSettings::ConfigDir() + QStringLiteral("/devices.json")
                             : options.devicesPath;
    m_store = std::make_unique<ViewerDeviceStore>(path, *m_sealer);
    QString why;
    if (!m_store->Load(m_devices, &why)) {
        statusBar()->showMessage(tr("%1 %2; no devices read").arg(path, why));
    }

    m_grid = new QWidget(this);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(2);
    QPalette pal = m_grid->palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 40));
    m_grid->setPalette(pal);
    m_grid->setAutoFillBackground(true);
    for (int i = 0; i < kMaxTiles; ++i) {
        auto* tile = new TileWidget(i, m_gate, m_clock, m_grid);
        tile->hide();
        connect(tile, &TileWidget::ChannelDropped, this,
                [this](TileWidget* t, const QString& d, int c) { ShowChannel(t->Index(), d, c); });
        connect(tile, &TileWidget::FullScreenRequested, this, [this](TileWidget* t) {
            if (m_pFullTile == t) {
                LeaveFullScreen();
            } else {
                EnterFullScreen(t);
            }
        });
        connect(tile, &TileWidget::PtzRequested, this, &ViewerWindow::OnPtz);
        connect(tile, &TileWidget::RestartRequested, this, &ViewerWindow::StartTile);
        connect(tile, &TileWidget::RecordRequested, this, &ViewerWindow::ToggleRecording);
        connect(tile, &TileWidget::SnapshotRequested, this, [this](TileWidget* t) { TakeSnapshot(t); });
        connect(tile, &TileWidget::SoundToggleRequested, this, [this](TileWidget* t) {
            m_pSoundTile = t;
            SetSoundOn(m_audio->Muted());
        });
        connect(&tile->Session(), &ViewSession::RecordingChanged, this, &ViewerWindow::RefreshRecordAction);
        connect(&tile->Session(), &ViewSession::RecordingEnded, this, [this](const QString& file, const QString& error) {
            if (!error.isEmpty()) {
                statusBar()->showMessage(tr("The recording failed: %1").arg(error), 10000);
            } else if (!file.isEmpty()) {
                statusBar()->showMessage(tr("Recorded to %1").arg(file), 8000);
            }
        });
        connect(&tile->Session(), &ViewSession::Changed, this, &ViewerWindow::RefreshStatus);
        // The heard view's sound keeps pace with its pictures' delay.
        connect(&tile->Session(), &ViewSession::Changed, this, [this, tile] {
            if (&tile->Session() == m_pHeard) m_audio->SetPictureDelay(m_pHeard->Stats().nDelayLastMs);
        });
        connect(&tile->Session(), &ViewSession::ChannelCount, this, [this](const QString& name, int count) {
            for (ViewerDevice& d : m_devices) {
                if (d.name == name && d.channels != count) {
                    d.channels = count;
                    SaveDevices();
                    RefreshTree();
                }
            }
        });
        m_tiles.push_back(tile);
    }
    setCentralWidget(m_grid);
    m_status = new QLabel(this);
    statusBar()->addPermanentWidget(m_status);

    BuildDocks();
    BuildMenus();
    RefreshTree();
    RestoreView(options);
    if (options.showInfo) m_infoAction->setChecked(true);
    if (!QFileInfo::exists(path) && QFileInfo::exists(AppSettings::DeviceListPath())) {
        statusBar()->showMessage(
            tr("The classic dialog's device list is there to import: File > Import the classic device list"));
    }
    m_strStatsPath = options.statsPath;
    if (!m_strStatsPath.isEmpty()) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ViewerWindow::WriteStats);
        timer->start(100);
    }
}

void ViewerWindow::WriteStats() {
    static const char* const kStates[] = {"idle", "connecting", "live", "stalled", "lost", "refused"};
    QByteArray text;
    for (int i = 0; i < m_nLayout; ++i) {
        TileWidget* t = m_tiles[i];
        const ViewSession::Info& info = t->Session().Current();
        text += QStringLiteral("tile=%1 device=%2 channel=%3 state=%4 fps=%5 kbps=%6 size=%7x%8 presents=%9 retry=%10\n")
                    .arg(i)
                    .arg(t->DeviceName().isEmpty() ? QStringLiteral("-") : QString(t->DeviceName()).replace(QLatin1Char(' '), QLatin1Char('_')))
                    .arg(t->Channel())
                    .arg(QString::fromLatin1(kStates[static_cast<int>(info.state)]))
                    .arg(info.fps, 0, 'f', 1)
                    .arg(info.kbps, 0, 'f', 0)
                    .arg(info.width)
                    .arg(info.height)
                    .arg(t->Session().Window().PresentCount())
                    .arg(info.secondsLeft)
                    .toUtf8();
    }
    const int64_t since = m_statsClock.isValid() ? m_statsClock.restart() : (m_statsClock.start(), 100);
    m_lagMs[m_nLagNext++ % m_lagMs.size()] = since > 100 ? since - 100 : 0;
    int64_t worst = 0;
    for (int64_t lag : m_lagMs) worst = std::max(worst, lag);
    text += QStringLiteral("loop lag-ms-max=%1\n").arg(worst).toUtf8();
    // Whole files only: a reader never sees half a table.
    const QString tmp = m_strStatsPath + QStringLiteral(".tmp");
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(text);
    f.close();
    ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(m_strStatsPath).constData());
}

ViewerWindow::~ViewerWindow() {
    // Focus moves while the tiles go: nothing may look at them from here on.
    disconnect(m_focusWatch);
    // No player may call the sound output once it goes (it goes before the tiles).
    if (m_pHeard != nullptr) m_pHeard->SetAudioSink(nullptr);
    m_pHeard = nullptr;
    // The tiles' views use the gate, a member that goes before the child widgets would.
    StopAll();
    for (TileWidget* t : m_tiles) delete t;
    m_tiles.clear();
}

void ViewerWindow::BuildDocks() {
    m_tree = new ChannelDragTree(this);
    m_tree->setObjectName(QStringLiteral("devices"));
    m_tree->setHeaderHidden(true);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QString device = item->data(0, Qt::UserRole).toString();
        const int channel = item->parent() != nullptr ? item->data(0, Qt::UserRole + 1).toInt() : 1;
        // Into the focused tile, else the first free one, else the first.
        int target = 0;
        for (int i = 0; i < m_nLayout; ++i) {
            if (m_tiles[i]->hasFocus()) {
                target = i;
                break;
            }
        }
        if (!m_tiles[target]->hasFocus()) {
            for (int i = 0; i < m_nLayout; ++i) {
                if (m_tiles[i]->DeviceName().isEmpty()) {
                    target = i;
                    break;
                }
            }
        }
        ShowChannel(target, device, channel);
    });
    auto* dock = new QDockWidget(tr("Devices"), this);
    dock->setObjectName(QStringLiteral("devicesDock"));
    dock->setWidget(m_tree);
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::LeftDockWidgetArea, dock);

    // PTZ: shown, disabled, with the reason; the buttons are ready for a protocol that has it.
    auto* ptz = new QGroupBox(this);
    ptz->setObjectName(QStringLiteral("ptz"));
    auto* grid = new QGridLayout(ptz);
    const struct {
        const char* text;
        int row, column;
    } buttons[] = {{"▲", 0, 1}, {"◀", 1, 0}, {"▶", 1, 2}, {"▼", 2, 1}, {"+", 0, 3}, {"−", 2, 3}};
    const QString reason = tr("PTZ is not available: the device protocol has no PTZ message");
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), ptz);
        button->setEnabled(false);
        button->setToolTip(reason);
        button->setFixedWidth(32);
        grid->addWidget(button, b.row, b.column);
    }
    m_ptzReason = new QLabel(reason, ptz);
    m_ptzReason->setWordWrap(true);
    m_ptzReason->setObjectName(QStringLiteral("ptzReason"));
    grid->addWidget(m_ptzReason, 3, 0, 1, 4);
    auto* ptzDock = new QDockWidget(tr("PTZ"), this);
    ptzDock->setObjectName(QStringLiteral("ptzDock"));
    ptzDock->setWidget(ptz);
    ptzDock->setFeatures(QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::LeftDockWidgetArea, ptzDock);
}

void ViewerWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* add = file->addAction(tr("&Add device…"), this, &ViewerWindow::OnAddDevice);
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    file->addAction(tr("&Import the classic device list…"), this, &ViewerWindow::OnImportClassic);
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setObjectName(QStringLiteral("quit"));

    QMenu* device = menuBar()->addMenu(tr("&Device"));
    device->addAction(tr("&Edit…"), this, &ViewerWindow::OnEditDevice);
    device->addAction(tr("&Remove"), this, &ViewerWindow::OnRemoveDevice);
    QAction* all = device->addAction(tr("&View all channels"), this, [this] {
        const QString d = SelectedDevice();
        if (!d.isEmpty()) ViewAllChannels(d);
    });
    device->addSeparator();
    QAction* stop = device->addAction(tr("&Stop all views"), this, &ViewerWindow::StopAll);
    QAction* start = device->addAction(tr("Sta&rt all views"), this, [this] {
        for (int i = 0; i < m_nLayout; ++i) StartTile(m_tiles[i]);
    });

    QMenu* view = menuBar()->addMenu(tr("&View"));
    QMenu* layout = view->addMenu(tr("&Layout"));
    m_layoutGroup = new QActionGroup(this);
    for (int tiles : kLayouts) {
        QAction* a = layout->addAction(QString::fromLatin1(LayoutName(tiles)));
        a->setCheckable(true);
        a->setData(tiles);
        m_layoutGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, tiles] { SetLayout(tiles); });
    }
    QAction* full = view->addAction(tr("&Full screen of the focused view"), this, [this] {
        for (int i = 0; i < m_nLayout; ++i) {
            if (m_tiles[i]->hasFocus()) return EnterFullScreen(m_tiles[i]);
        }
        EnterFullScreen(m_tiles[0]);
    });
    full->setShortcut(QKeySequence(Qt::Key_F11));
    QAction* leave = view->addAction(tr("&Leave full screen"), this, &ViewerWindow::LeaveFullScreen);
    leave->setShortcut(QKeySequence(Qt::Key_Escape));
    leave->setShortcutContext(Qt::WindowShortcut);
    m_infoAction = view->addAction(tr("Show stream &info on every view"));
    m_infoAction->setCheckable(true);
    m_infoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(m_infoAction, &QAction::toggled, this, [this](bool on) {
        for (TileWidget* t : m_tiles) t->SetShowInfo(on);
    });

    QMenu* ptz = menuBar()->addMenu(tr("&PTZ"));
    QAction* ptzInfo = ptz->addAction(m_ptzReason->text());
    ptzInfo->setEnabled(false);

    QToolBar* bar = addToolBar(tr("Main"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->addAction(add);
    bar->addAction(all);
    bar->addSeparator();
    for (QAction* a : m_layoutGroup->actions()) bar->addAction(a);
    bar->addSeparator();
    bar->addAction(start);
    bar->addAction(stop);
    bar->addAction(full);
    bar->addAction(m_infoAction);
    BuildRecordingMenu();
    bar->addSeparator();
    bar->addAction(m_recordAction);
    bar->addAction(m_snapshotAction);
    BuildSoundControls(view, bar);
}

void ViewerWindow::BuildSoundControls(QMenu* view, QToolBar* bar) {
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    const bool on = !s.value(QStringLiteral("sound/muted"), true).toBool();
    const int volume = std::clamp(s.value(QStringLiteral("sound/volume"), 80).toInt(), 0, 100);
    m_audio->SetVolume(volume);
    view->addSeparator();
    // M belongs to the focused tile (its key handler), as R and S do.
    m_soundAction = view->addAction(tr("&Sound of the focused view") + QStringLiteral("\tM"));
    m_soundAction->setObjectName(QStringLiteral("sound"));
    m_soundAction->setCheckable(true);
    m_soundAction->setToolTip(tr("Sound of the focused view (M); muted when off"));
    connect(m_soundAction, &QAction::triggered, this, [this](bool checked) { SetSoundOn(checked); });
    m_volumeSlider = new QSlider(Qt::Horizontal, this);
    m_volumeSlider->setObjectName(QStringLiteral("volume"));
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setValue(volume);
    m_volumeSlider->setMaximumWidth(110);
    m_volumeSlider->setToolTip(tr("Volume"));
    m_volumeSlider->setAccessibleName(tr("Volume"));
    connect(m_volumeSlider, &QSlider::valueChanged, this, &ViewerWindow::SetVolume);
    bar->addSeparator();
    bar->addAction(m_soundAction);
    bar->addWidget(m_volumeSlider);
    // A device that comes or goes changes whether any view need be decoded.
    connect(m_audio.get(), &AudioOutput::Changed, this, &ViewerWindow::RouteSound);
    SetSoundOn(on);
}

void ViewerWindow::SetSoundOn(bool on) {
    m_audio->SetMuted(!on);
    if (m_soundAction != nullptr) m_soundAction->setChecked(on);
    {
        QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("sound/muted"), !on);
    }
    RouteSound();
    if (on && !m_audio->HasDevice()) statusBar()->showMessage(tr("No audio output: the sound has nowhere to play"), 8000);
}

void ViewerWindow::SetVolume(int percent) {
    m_audio->SetVolume(percent);
    if (m_volumeSlider != nullptr && m_volumeSlider->value() != m_audio->Volume()) {
        m_volumeSlider->setValue(m_audio->Volume());
    }
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("sound/volume"), m_audio->Volume());
}

TileWidget* ViewerWindow::SoundTile() const {
    if (m_tiles.empty()) return nullptr;
    if (m_pSoundTile != nullptr && m_pSoundTile->Index() < m_nLayout) return m_pSoundTile;
    return m_pFullTile != nullptr ? m_pFullTile : m_tiles[0];
}

void ViewerWindow::RouteSound() {
    TileWidget* tile = SoundTile();
    const bool heard = !m_audio->Muted() && m_audio->HasDevice();
    ViewSession* wanted = tile != nullptr && heard ? &tile->Session() : nullptr;
    if (wanted != m_pHeard) {
        if (m_pHeard != nullptr) m_pHeard->SetAudioSink(nullptr);
        // What waits of the view left behind is not played over the next one.
        m_audio->Flush();
        if (wanted != nullptr) {
            m_audio->SetPictureDelay(wanted->Stats().nDelayLastMs);
            wanted->SetAudioSink(m_audio.get());
        }
        m_pHeard = wanted;
    }
    for (TileWidget* t : m_tiles) t->SetSoundMark(t == tile && !m_audio->Muted());
    RefreshStatus();
}

void ViewerWindow::OnFocusMoved(QWidget* now) {
    for (TileWidget* t : m_tiles) {
        if (t == now) {
            m_pSoundTile = t;
            RouteSound();
            return;
        }
    }
}

void ViewerWindow::BuildRecordingMenu() {
    {
        QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
        m_strRecordingDir = s.value(QStringLiteral("recording/folder")).toString();
        m_nSplitBytes = s.value(QStringLiteral("recording/splitMB"), 0).toULongLong() << 20;
        m_bSplitHourly = s.value(QStringLiteral("recording/splitHourly"), false).toBool();
    }
    QMenu* menu = menuBar()->addMenu(tr("&Recording"));
    // R and S belong to the focused tile (its key handler), so typing in the device list or a
    // dialog never starts a recording.
    m_recordAction = menu->addAction(tr("&Record the focused view") + QStringLiteral("\tR"), this,
                                     [this] { ToggleRecording(FocusedTile()); });
    m_recordAction->setObjectName(QStringLiteral("record"));
    m_recordAction->setCheckable(true);
    m_snapshotAction = menu->addAction(tr("&Snapshot of the focused view") + QStringLiteral("\tS"), this,
                                       [this] { TakeSnapshot(FocusedTile()); });
    m_snapshotAction->setObjectName(QStringLiteral("snapshot"));
    // The button shows whether the view it acts on records.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        RefreshRecordAction();
        OnFocusMoved(now);
    });
    menu->addSeparator();
    menu->addAction(tr("Recording &folder…"), this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, tr("Recording folder"), RecordingDir());
        if (!dir.isEmpty()) SetRecordingDir(dir);
    });
    menu->addAction(tr("Recording folder: the &default"), this, [this] { SetRecordingDir(QString()); });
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
    for (const int mb : {0, 256, 1024, 4096}) {
        QAction* a = size->addAction(mb == 0 ? tr("never") : tr("%1 MB").arg(mb));
        a->setCheckable(true);
        a->setChecked(static_cast<uint64_t>(mb) << 20 == m_nSplitBytes);
        sizes->addAction(a);
        connect(a, &QAction::triggered, this, [this, mb] {
            m_nSplitBytes = static_cast<uint64_t>(mb) << 20;
            QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
            s.setValue(QStringLiteral("recording/splitMB"), mb);
        });
    }
}

TileWidget* ViewerWindow::FocusedTile() const {
    for (int i = 0; i < m_nLayout; ++i) {
        if (m_tiles[i]->hasFocus()) return m_tiles[i];
    }
    return m_pFullTile != nullptr ? m_pFullTile : m_tiles[0];
}

QString ViewerWindow::RecordingDir() const {
    return m_strRecordingDir.isEmpty() ? MediaFolders::DefaultRecordingDir() : m_strRecordingDir;
}

void ViewerWindow::SetRecordingDir(const QString& dir) {
    m_strRecordingDir = dir;
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("recording/folder"), dir);
}

QString ViewerWindow::SnapshotDir() const { return MediaFolders::DefaultSnapshotDir(); }

void ViewerWindow::RefreshRecordAction() {
    if (m_recordAction == nullptr || m_tiles.empty()) return;
    m_recordAction->setChecked(FocusedTile()->Session().Recording());
}

void ViewerWindow::ToggleRecording(TileWidget* tile) {
    if (tile == nullptr) return;
    ViewSession& session = tile->Session();
    if (session.Recording()) {
        session.StopRecording();
    } else if (!session.Active() || tile->DeviceName().isEmpty()) {
        statusBar()->showMessage(tr("Nothing to record: the view is not playing"), 6000);
    } else {
        RecorderSettings settings;
        settings.directory = QFile::encodeName(RecordingDir()).toStdString();
        settings.name = MediaFolders::SafeStem(tile->DeviceName()).toStdString();
        settings.channel = tile->Channel();
        settings.splitBytes = m_nSplitBytes;
        settings.splitHourly = m_bSplitHourly;
        QString why;
        if (session.StartRecording(settings, &why)) {
            statusBar()->showMessage(tr("Recording %1 channel %2 to %3")
                                         .arg(tile->DeviceName())
                                         .arg(tile->Channel())
                                         .arg(RecordingDir()),
                                     8000);
        } else {
            statusBar()->showMessage(tr("Cannot record: %1").arg(why), 10000);
        }
    }
    RefreshRecordAction();
}

QString ViewerWindow::TakeSnapshot(TileWidget* tile) {
    if (tile == nullptr) return QString();
    QImage picture;
    tile->Session().Window().WithImage([&](const QImage& image) { picture = image.copy(); });
    if (picture.isNull() || tile->DeviceName().isEmpty()) {
        statusBar()->showMessage(tr("No snapshot: the view shows no picture"), 6000);
        return QString();
    }
    const QString dir = SnapshotDir();
    if (!QDir().mkpath(dir)) {
        statusBar()->showMessage(tr("No snapshot: the folder %1 cannot be made").arg(dir), 10000);
        return QString();
    }
    const QString path = MediaFolders::SnapshotPath(dir, tile->DeviceName(), tile->Channel());
    if (!picture.convertToFormat(QImage::Format_RGB32).save(path, "PNG")) {
        statusBar()->showMessage(tr("No snapshot: %1 could not be written").arg(path), 10000);
        return QString();
    }
    statusBar()->showMessage(tr("Snapshot saved to %1").arg(path), 8000);
    return path;
}

const ViewerDevice* ViewerWindow::FindDevice(const QString& name) const {
    for (const ViewerDevice& d : m_devices) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

QString ViewerWindow::SelectedDevice() const {
    const QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr && m_tree->topLevelItemCount() > 0) item = m_tree->topLevelItem(0);
    return item != nullptr ? item->data(0, Qt::UserRole).toString() : QString();
}

void ViewerWindow::RefreshTree() {
    m_tree->clear();
    for (const ViewerDevice& d : m_devices) {
        auto* item = new QTreeWidgetItem(m_tree, {QStringLiteral("%1 (%2:%3)").arg(d.name, d.host).arg(d.port)});
        item->setData(0, Qt::UserRole, d.name);
        const int channels = d.channels > 0 ? d.channels : 1;
        for (int c = 1; c <= channels; ++c) {
            auto* ch = new QTreeWidgetItem(item, {tr("Channel %1").arg(c)});
            ch->setData(0, Qt::UserRole, d.name);
            ch->setData(0, Qt::UserRole + 1, c);
        }
        item->setExpanded(true);
    }
}

void ViewerWindow::SetLayout(int tiles) {
    if (!LayoutValid(tiles)) return;
    if (m_pFullTile != nullptr) LeaveFullScreen();
    m_nLayout = tiles;
    for (int i = tiles; i < kMaxTiles; ++i) m_tiles[i]->Session().Stop();
    for (QAction* a : m_layoutGroup->actions()) a->setChecked(a->data().toInt() == tiles);
    RebuildGrid();
    ApplyStreams();
    for (int i = 0; i < tiles; ++i) {
        if (!m_tiles[i]->Session().Active()) StartTile(m_tiles[i]);
    }
    RouteSound();
    SaveView();
}

void ViewerWindow::RebuildGrid() {
    for (TileWidget* t : m_tiles) {
        m_gridLayout->removeWidget(t);
        t->hide();
    }
    for (int r = 0; r < 4; ++r) {
        m_gridLayout->setRowStretch(r, 0);
        m_gridLayout->setColumnStretch(r, 0);
    }
    for (int i = 0; i < m_nLayout; ++i) {
        const Cell c = CellOf(m_nLayout, i);
        m_gridLayout->addWidget(m_tiles[i], c.row, c.column, c.rows, c.columns);
        for (int r = c.row; r < c.row + c.rows; ++r) m_gridLayout->setRowStretch(r, 1);
        for (int k = c.column; k < c.column + c.columns; ++k) m_gridLayout->setColumnStretch(k, 1);
        m_tiles[i]->show();
    }
}

void ViewerWindow::ApplyStreams() {
    for (int i = 0; i < kMaxTiles; ++i) {
        TileWidget* t = m_tiles[i];
        const ViewerDevice* d = FindDevice(t->DeviceName());
        if (d == nullptr) continue;
        const bool alone = m_pFullTile == t || m_nLayout == 1;
        ViewSession::Stream s = alone ? ViewSession::Stream::Main : ViewSession::Stream::Sub;
        if (d->stream == StreamPreference::Main) s = ViewSession::Stream::Main;
        if (d->stream == StreamPreference::Sub) s = ViewSession::Stream::Sub;
        t->Session().SetStream(s);
    }
}

void ViewerWindow::StartTile(TileWidget* tile) {
    const ViewerDevice* d = FindDevice(tile->DeviceName());
    if (d == nullptr || tile->Index() >= m_nLayout) return;
    const bool alone = m_pFullTile == tile || m_nLayout == 1;
    ViewSession::Stream s = alone ? ViewSession::Stream::Main : ViewSession::Stream::Sub;
    if (d->stream == StreamPreference::Main) s = ViewSession::Stream::Main;
    if (d->stream == StreamPreference::Sub) s = ViewSession::Stream::Sub;
    tile->Session().Start(*d, tile->Channel(), s);
}

void ViewerWindow::ShowChannel(int tile, const QString& device, int channel) {
    if (tile < 0 || tile >= m_nLayout || FindDevice(device) == nullptr) return;
    TileWidget* t = m_tiles[tile];
    t->Session().Stop();
    t->Assign(device, channel);
    StartTile(t);
    SaveView();
}

void ViewerWindow::ViewAllChannels(const QString& device) {
    const ViewerDevice* d = FindDevice(device);
    if (d == nullptr) return;
    const int channels = d->channels > 0 ? d->channels : 1;
    if (channels > m_nLayout) {
        for (int tiles : kLayouts) {
            if (tiles >= channels && (tiles == 1 || tiles == 4 || tiles == 9 || tiles == 16)) {
                SetLayout(tiles);
                break;
            }
        }
        if (channels > m_nLayout) SetLayout(16);
    }
    for (int c = 1; c <= channels && c <= m_nLayout; ++c) ShowChannel(c - 1, device, c);
}

void ViewerWindow::EnterFullScreen(TileWidget* tile) {
    if (tile == nullptr || tile->DeviceName().isEmpty()) return;
    if (m_pFullTile != nullptr) LeaveFullScreen();
    m_pFullTile = tile;
    for (int i = 0; i < m_nLayout; ++i) {
        if (m_tiles[i] != tile) m_tiles[i]->hide();
    }
    m_gridLayout->removeWidget(tile);
    m_gridLayout->addWidget(tile, 0, 0, 4, 4);
    menuBar()->hide();
    statusBar()->hide();
    for (QDockWidget* d : findChildren<QDockWidget*>()) d->hide();
    for (QToolBar* b : findChildren<QToolBar*>()) b->hide();
    showFullScreen();
    tile->setFocus(Qt::OtherFocusReason);
    ApplyStreams();
}

void ViewerWindow::LeaveFullScreen() {
    if (m_pFullTile == nullptr) return;
    TileWidget* tile = m_pFullTile;
    m_pFullTile = nullptr;
    showNormal();
    menuBar()->show();
    statusBar()->show();
    for (QDockWidget* d : findChildren<QDockWidget*>()) d->show();
    for (QToolBar* b : findChildren<QToolBar*>()) b->show();
    RebuildGrid();
    ApplyStreams();
    tile->setFocus(Qt::OtherFocusReason);
}

void ViewerWindow::StopAll() {
    for (TileWidget* t : m_tiles) t->Session().Stop();
}

void ViewerWindow::OnPtz(TileWidget* tile, int dx, int dy) {
    (void)dx;
    (void)dy;
    if (tile->DeviceName().isEmpty()) return;
    statusBar()->showMessage(m_ptzReason->text(), 4000);
}

QString ViewerWindow::StatusText() const {
    int live = 0;
    int lost = 0;
    int connecting = 0;
    using State = ViewStateMachine::State;
    for (int i = 0; i < m_nLayout; ++i) {
        switch (m_tiles[i]->Session().Current().state) {
            case State::Live:
                ++live;
                break;
            case State::Connecting:
                ++connecting;
                break;
            case State::Lost:
            case State::Stalled:
            case State::Refused:
                ++lost;
                break;
            default:
                break;
        }
    }
    QString sound = tr("muted");
    if (!m_audio->Muted()) {
        const TileWidget* t = SoundTile();
        if (!m_audio->HasDevice()) {
            sound = tr("no audio output");
        } else if (t != nullptr && !t->DeviceName().isEmpty()) {
            sound = tr("sound: %1 channel %2").arg(t->DeviceName()).arg(t->Channel());
        } else {
            sound = tr("sound: no view");
        }
    }
    int paused = 0;  // hidden views whose decoding has stopped
    for (TileWidget* t : m_tiles) paused += t->Session().Active() && t->Session().Stats().bDecodingPaused ? 1 : 0;
    const QString pausedText = paused > 0 ? tr(" · %1 paused (hidden)").arg(paused) : QString();
    return tr("%1 live · %2 connecting · %3 lost or refused%4 · layout %5 · %6")
        .arg(live)
        .arg(connecting)
        .arg(lost)
        .arg(pausedText, QString::fromLatin1(LayoutName(m_nLayout)), sound);
}

void ViewerWindow::RefreshStatus() { m_status->setText(StatusText()); }

bool ViewerWindow::AddDevice(const ViewerDevice& device) {
    if (FindDevice(device.name) != nullptr || !ViewerDeviceStore::Valid(device) ||
        static_cast<int>(m_devices.size()) >= ViewerDeviceStore::kMaxDevices) {
        return false;
    }
    m_devices.push_back(device);
    SaveDevices();
    RefreshTree();
    return true;
}

bool ViewerWindow::ReplaceDevice(const QString& name, const ViewerDevice& device) {
    if (!ViewerDeviceStore::Valid(device)) return false;
    if (device.name != name && FindDevice(device.name) != nullptr) return false;
    for (ViewerDevice& d : m_devices) {
        if (d.name != name) continue;
        d = device;
        for (TileWidget* t : m_tiles) {
            if (t->DeviceName() != name) continue;
            const int channel = t->Channel();
            t->Session().Stop();
            t->Assign(device.name, channel);
            StartTile(t);
        }
        SaveDevices();
        SaveView();
        RefreshTree();
        return true;
    }
    return false;
}

void ViewerWindow::RemoveDevice(const QString& name) {
    for (TileWidget* t : m_tiles) {
        if (t->DeviceName() == name) t->Clear();
    }
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if (it->name == name) {
            m_devices.erase(it);
            break;
        }
    }
    SaveDevices();
    SaveView();
    RefreshTree();
}

void ViewerWindow::OnAddDevice() {
    ViewerDevice d;
    d.name = tr("Device %1").arg(m_devices.size() + 1);
    DeviceDialog dialog(d, false, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!AddDevice(dialog.Result())) {
        QMessageBox::warning(this, tr("Add device"), tr("A device named %1 exists already.").arg(dialog.Result().name));
    }
}

void ViewerWindow::OnEditDevice() {
    const ViewerDevice* d = FindDevice(SelectedDevice());
    if (d == nullptr) return;
    const QString name = d->name;
    DeviceDialog dialog(*d, true, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!ReplaceDevice(name, dialog.Result())) {
        QMessageBox::warning(this, tr("Edit device"), tr("A device named %1 exists already.").arg(dialog.Result().name));
    }
}

void ViewerWindow::OnRemoveDevice() {
    const QString name = SelectedDevice();
    if (name.isEmpty()) return;
    if (QMessageBox::question(this, tr("Remove device"), tr("Remove %1 and close its views?").arg(name)) ==
        QMessageBox::Yes) {
        RemoveDevice(name);
    }
}

void ViewerWindow::OnImportClassic() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Import the classic device list"),
                                                      AppSettings::DeviceListPath(),
                                                      tr("Device lists (*.conf);;All files (*)"));
    if (path.isEmpty()) return;
    const int added = ViewerDeviceStore::ImportClassicList(path, *m_sealer, AppSettings::DefaultPassword(), m_devices);
    SaveDevices();
    RefreshTree();
    statusBar()->showMessage(tr("%1 devices imported").arg(added), 5000);
}

void ViewerWindow::SaveDevices() {
    QString why;
    if (!m_store->Save(m_devices, &why)) {
        statusBar()->showMessage(tr("The devices could not be saved: %1").arg(why), 8000);
    }
}

void ViewerWindow::SaveView() {
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("layout"), m_nLayout);
    QStringList tiles;
    for (TileWidget* t : m_tiles) {
        tiles << (t->DeviceName().isEmpty() ? QString() : QStringLiteral("%1:%2").arg(t->DeviceName()).arg(t->Channel()));
    }
    s.setValue(QStringLiteral("tiles"), tiles);
    if (m_bShown && m_pFullTile == nullptr) {
        s.setValue(QStringLiteral("geometry"), saveGeometry());
        s.setValue(QStringLiteral("state"), saveState());
    }
}

void ViewerWindow::RestoreView(const ViewerOptions& options) {
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    int layout = options.layout != 0 ? options.layout : s.value(QStringLiteral("layout"), 4).toInt();
    if (!LayoutValid(layout)) layout = 4;
    QStringList tiles = options.views.isEmpty() ? s.value(QStringLiteral("tiles")).toStringList() : QStringList();
    if (!options.views.isEmpty()) {
        // "NAME:*" stands for every known channel of the device.
        for (const QString& v : options.views) {
            const int colon = v.lastIndexOf(QLatin1Char(':'));
            if (colon > 0 && v.mid(colon + 1) == QLatin1String("*")) {
                const ViewerDevice* d = FindDevice(v.left(colon));
                const int n = d != nullptr && d->channels > 0 ? d->channels : 1;
                for (int c = 1; c <= n; ++c) tiles << QStringLiteral("%1:%2").arg(v.left(colon)).arg(c);
            } else {
                tiles << v;
            }
        }
    }
    for (int i = 0; i < kMaxTiles && i < tiles.size(); ++i) {
        const QString& v = tiles[i];
        if (v.isEmpty()) continue;
        const int colon = v.lastIndexOf(QLatin1Char(':'));
        bool ok = true;
        const int channel = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 1;
        const QString name = colon > 0 ? v.left(colon) : v;
        if (ok && channel >= 1 && channel <= ViewerDeviceStore::kMaxChannels && FindDevice(name) != nullptr) {
            m_tiles[i]->Assign(name, channel);
        } else if (!options.views.isEmpty()) {
            std::fprintf(stderr, "liveview: --view %s: no such device or channel\n", v.toLocal8Bit().constData());
        }
    }
    m_bGeometryRestored = restoreGeometry(s.value(QStringLiteral("geometry")).toByteArray());
    restoreState(s.value(QStringLiteral("state")).toByteArray());
    m_nLayout = layout;
    for (QAction* a : m_layoutGroup->actions()) a->setChecked(a->data().toInt() == layout);
    RebuildGrid();
    for (int i = 0; i < m_nLayout; ++i) StartTile(m_tiles[i]);
}

void ViewerWindow::FitToScreen() {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect avail = screen->availableGeometry();
    QRect frame = frameGeometry();
    // A remembered place that no longer fits this screen (or none): 80 % of it, centred.
    if (!m_bGeometryRestored || !avail.contains(frame)) {
        const QSize size(avail.width() * 4 / 5, avail.height() * 4 / 5);
        resize(size);
        move(avail.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void ViewerWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_bShown) {
        m_bShown = true;
        FitToScreen();
    }
}

void ViewerWindow::keyPressEvent(QKeyEvent* event) {
    // Escape leaves full screen and does nothing else: it never closes the viewer.
    if (event->key() == Qt::Key_Escape) {
        LeaveFullScreen();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
    SaveView();
    StopAll();
    event->accept();
}
