/*
 * Builds the viewer's main window and ties its parts together with signals. The constructor makes
 * the device list first, then the grid that reads it, then the recording, sound and status parts
 * that work on the grid; docks and menus follow, and the remembered view comes last because it
 * needs all of them. Most public methods pass straight on to one part, while layout changes and
 * full screen are ordered here. Changes to tiles or layout are written to viewer.ini as they
 * happen and once more on closing. The destructor takes the parts down in an explicit order, since
 * they refer to each other.
 */
#include "app/viewer/ViewerWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <cstdio>

#include "app/AppSettings.h"
#include "app/viewer/AudioOutput.h"
#include "app/viewer/ContinuousRecording.h"
#include "app/viewer/DeviceListPanel.h"
#include "app/viewer/PtzPanel.h"
#include "app/viewer/RecordingControls.h"
#include "app/viewer/SoundControls.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewGrid.h"
#include "app/viewer/ViewerDeviceStore.h"
#include "app/viewer/ViewerStatus.h"

// An empty devicesPath means devices.json in the configuration folder. A list that can't be read
// is reported in the status bar and the window still opens.
ViewerWindow::ViewerWindow(const ViewerOptions& options, ViewStateMachine::Clock clock,
                           QWidget* parent)
    : QMainWindow(parent), m_clock(std::move(clock)) {
    setWindowTitle(tr("LiveView"));
    const QString path = options.devicesPath.isEmpty()
                             ? AppSettings::ConfigDir() + QStringLiteral("/devices.json")
                             : options.devicesPath;
    m_devices = std::make_unique<DeviceListPanel>(path, this);
    if (!m_devices->LoadError().isEmpty()) {
        statusBar()->showMessage(tr("%1 %2; no devices read").arg(path, m_devices->LoadError()));
    }
    connect(m_devices.get(), &DeviceListPanel::Message, this,
            [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); });

    m_grid = std::make_unique<ViewGrid>(m_gate, m_clock, m_devices->Devices(), this);
    m_recording = std::make_unique<RecordingControls>(*m_grid, statusBar(), this);
    // Gets callables instead of values, so each call reads the device list and the recording
    // folder as they are at that moment.
    m_continuous = std::make_unique<ContinuousRecording>(
        *m_grid, [this]() -> const ViewerDeviceList& { return m_devices->Devices(); },
        [this] { return m_recording->RecordingDir(); }, this);
    m_sound = std::make_unique<SoundControls>(*m_grid, statusBar(), this);
    m_statusLabel = new QLabel(this);
    m_status = std::make_unique<ViewerStatus>(*m_grid, *m_sound, options.statsPath, m_statusLabel);
    // ConnectTile() wires to the grid, recording, sound and device parts, so all of them have to
    // exist by now.
    for (TileWidget* tile : m_grid->Tiles()) {
        tile->Session().SetPreRecordBytes(options.preRecordBytes);
        ConnectTile(tile);
    }
    setCentralWidget(m_grid->Widget());
    statusBar()->addPermanentWidget(m_statusLabel);

    connect(m_devices.get(), &DeviceListPanel::ChannelActivated, this,
            [this](const QString& device, int channel) {
                // Into the focused tile, else the first free one, else the first.
                int target = -1;
                for (int i = 0; i < m_grid->Layout(); ++i) {
                    if (m_grid->Tiles()[i]->hasFocus()) target = i;
                }
                // When no tile is free a negative answer becomes tile 0, whose view is then
                // replaced.
                if (target < 0) target = std::max(0, m_grid->FirstFreeTile());
                ShowChannel(target, device, channel);
            });
    connect(m_devices.get(), &DeviceListPanel::Replaced, m_grid.get(), &ViewGrid::RestartDevice);
    connect(m_devices.get(), &DeviceListPanel::Removed, m_grid.get(), &ViewGrid::ClearDevice);
    connect(m_grid.get(), &ViewGrid::TilesChanged, this, &ViewerWindow::SaveView);
    // setChecked() does not emit triggered, the signal that calls SetLayout(), so ticking the
    // matching action here starts no loop.
    connect(m_grid.get(), &ViewGrid::LayoutChanged, this, [this](int tiles) {
        for (QAction* a : m_layoutGroup->actions()) a->setChecked(a->data().toInt() == tiles);
        m_sound->Route();
        SaveView();
    });
    connect(m_sound.get(), &SoundControls::Changed, this, &ViewerWindow::RefreshStatus);

    // Docks come before menus because BuildMenus() reads the reason text from m_ptz, and both
    // before RestoreView(), which places docks and toolbar and ticks the layout actions.
    BuildDocks();
    BuildMenus();
    RestoreView(options);
    // Checking the action emits toggled, which switches the info line on in each tile;
    // BuildMenus() must have connected it first.
    if (options.showInfo) m_infoAction->setChecked(true);
    // The hint appears when there is no devices file yet but the classic list exists.
    if (!QFileInfo::exists(path) && QFileInfo::exists(AppSettings::DeviceListPath())) {
        statusBar()->showMessage(
            tr("The classic dialog's device list is there to import: File > Import the classic "
               "device list"));
    }
}

ViewerWindow::~ViewerWindow() {
    // Focus moves while the tiles go: nothing may look at them from here on.
    disconnect(m_focusWatch);
    // No player may call the sound output once it goes (it goes after the tiles).
    m_sound->Detach();
    // The stats timer belongs to the status object and reads the tiles, so it goes before the
    // grid. RefreshStatus() checks for null because views may still report changes after this.
    m_status.reset();
    // It refers to the grid and calls into m_recording through its callable, so it goes before
    // both.
    m_continuous.reset();
    m_recording.reset();
    // The tiles' views use the gate, a member that goes before the child widgets would.
    m_grid.reset();
    m_sound.reset();
}

// Wires one tile and its session to the window's parts. Called once per tile from the constructor;
// a second call would double every reaction, for instance starting and at once stopping a
// recording.
void ViewerWindow::ConnectTile(TileWidget* tile) {
    connect(tile, &TileWidget::ChannelDropped, this,
            [this](TileWidget* t, const QString& d, int c) { ShowChannel(t->Index(), d, c); });
    // The same request enters and leaves: it leaves when this tile is already alone, and otherwise
    // switches to it.
    connect(tile, &TileWidget::FullScreenRequested, this, [this](TileWidget* t) {
        if (m_grid->FullScreenTile() == t) {
            LeaveFullScreen();
        } else {
            EnterFullScreen(t);
        }
    });
    connect(tile, &TileWidget::PtzRequested, this, &ViewerWindow::OnPtz);
    connect(tile, &TileWidget::RestartRequested, m_grid.get(), &ViewGrid::StartTile);
    connect(tile, &TileWidget::RecordRequested, this, &ViewerWindow::ToggleRecording);
    connect(tile, &TileWidget::SnapshotRequested, this, [this](TileWidget* t) { TakeSnapshot(t); });
    connect(tile, &TileWidget::SoundToggleRequested, m_sound.get(), &SoundControls::ToggleFor);
    ViewSession* session = &tile->Session();
    connect(session, &ViewSession::RecordingChanged, m_recording.get(),
            &RecordingControls::RefreshRecordAction);
    connect(session, &ViewSession::RecordingEnded, m_recording.get(),
            &RecordingControls::OnRecordingEnded);
    connect(session, &ViewSession::Changed, this, &ViewerWindow::RefreshStatus);
    // SoundControls is the context object, so the connection ends with it; the lambda hands over
    // the session that changed.
    connect(session, &ViewSession::Changed, m_sound.get(),
            [this, session] { m_sound->OnViewChanged(session); });
    connect(session, &ViewSession::ChannelCount, m_devices.get(),
            &DeviceListPanel::SetChannelCount);
}

void ViewerWindow::BuildDocks() {
    auto* dock = new QDockWidget(tr("Devices"), this);
    // saveState() and restoreState() know docks and toolbars by object name; with another name the
    // remembered place no longer applies.
    dock->setObjectName(QStringLiteral("devicesDock"));
    dock->setWidget(m_devices->Tree());
    // Movable without closable or floatable: the user can't close the dock, so no menu entry is
    // needed to bring it back.
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::LeftDockWidgetArea, dock);

    m_ptz = new PtzPanel(this);
    auto* ptzDock = new QDockWidget(tr("PTZ"), this);
    ptzDock->setObjectName(QStringLiteral("ptzDock"));
    ptzDock->setWidget(m_ptz);
    ptzDock->setFeatures(QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::LeftDockWidgetArea, ptzDock);
}

void ViewerWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* add = file->addAction(tr("&Add device…"), m_devices.get(), &DeviceListPanel::OnAdd);
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    file->addAction(tr("&Import the classic device list…"), m_devices.get(),
                    &DeviceListPanel::OnImportClassic);
    file->addSeparator();
    // Quitting goes through close(), so closeEvent() saves the view and stops the sessions.
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Application-wide, so it also works while another window of the program is the active one.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setObjectName(QStringLiteral("quit"));

    QMenu* device = menuBar()->addMenu(tr("&Device"));
    device->addAction(tr("&Edit…"), m_devices.get(), &DeviceListPanel::OnEdit);
    device->addAction(tr("&Remove"), m_devices.get(), &DeviceListPanel::OnRemove);
    // Does nothing when no device is selected in the list.
    QAction* all = device->addAction(tr("&View all channels"), this, [this] {
        const QString d = m_devices->Selected();
        if (!d.isEmpty()) ViewAllChannels(d);
    });
    device->addSeparator();
    QAction* stop = device->addAction(tr("&Stop all views"), this, &ViewerWindow::StopAll);
    QAction* start = device->addAction(tr("Sta&rt all views"), m_grid.get(), &ViewGrid::StartAll);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    QMenu* layout = view->addMenu(tr("&Layout"));
    m_layoutGroup = new QActionGroup(this);
    for (int tiles : ViewGrid::kLayouts) {
        QAction* a = layout->addAction(QString::fromLatin1(ViewGrid::LayoutName(tiles)));
        a->setCheckable(true);
        a->setData(tiles);
        m_layoutGroup->addAction(a);
        // Connected to triggered, not toggled: only a user's choice sets the layout, while
        // setChecked() from the window's own code just moves the tick.
        connect(a, &QAction::triggered, this, [this, tiles] { SetLayout(tiles); });
    }
    // Takes the tile with the keyboard focus, else the first. EnterFullScreen() ignores a tile
    // without a device, so nothing happens on an empty grid.
    QAction* full = view->addAction(tr("&Full screen of the focused view"), this, [this] {
        for (int i = 0; i < m_grid->Layout(); ++i) {
            if (m_grid->Tiles()[i]->hasFocus()) return EnterFullScreen(m_grid->Tiles()[i]);
        }
        EnterFullScreen(m_grid->Tiles()[0]);
    });
    full->setShortcut(QKeySequence(Qt::Key_F11));
    QAction* leave =
        view->addAction(tr("&Leave full screen"), this, &ViewerWindow::LeaveFullScreen);
    leave->setShortcut(QKeySequence(Qt::Key_Escape));
    leave->setShortcutContext(Qt::WindowShortcut);
    m_infoAction = view->addAction(tr("Show stream &info on every view"));
    m_infoAction->setCheckable(true);
    m_infoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(m_infoAction, &QAction::toggled, this, [this](bool on) {
        for (TileWidget* t : m_grid->Tiles()) t->SetShowInfo(on);
    });

    QMenu* ptz = menuBar()->addMenu(tr("&PTZ"));
    // A disabled entry used as plain text: it shows the panel's reason and can't be chosen.
    QAction* ptzInfo = ptz->addAction(m_ptz->Reason());
    ptzInfo->setEnabled(false);

    QToolBar* bar = addToolBar(tr("Main"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->addAction(add);
    bar->addAction(all);
    bar->addSeparator();
    // These are the same action objects as in the menu, so the tick and the enabled state agree in
    // both places.
    for (QAction* a : m_layoutGroup->actions()) bar->addAction(a);
    bar->addSeparator();
    bar->addAction(start);
    bar->addAction(stop);
    bar->addAction(full);
    bar->addAction(m_infoAction);
    m_recording->BuildMenu(menuBar());
    // The button shows whether the view it acts on records; the focused view is the one heard.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Runs on focus moves anywhere in the application; now is null when the focus leaves it.
        m_recording->RefreshRecordAction();
        m_sound->OnFocusMoved(now);
    });
    bar->addSeparator();
    bar->addAction(m_recording->RecordAction());
    bar->addAction(m_recording->SnapshotAction());
    m_sound->Build(view, bar);
}

int ViewerWindow::Layout() const { return m_grid->Layout(); }
const std::vector<TileWidget*>& ViewerWindow::Tiles() const { return m_grid->Tiles(); }
TileWidget* ViewerWindow::FullScreenTile() const { return m_grid->FullScreenTile(); }
const ViewerDeviceList& ViewerWindow::Devices() const { return m_devices->Devices(); }
QTreeWidget* ViewerWindow::DeviceTree() const { return m_devices->Tree(); }
QString ViewerWindow::StatusText() const { return m_status->Text(); }
// m_status is null once the destructor has reset it, and changes can still arrive then.
void ViewerWindow::RefreshStatus() {
    if (m_status) m_status->Refresh();
}

// A tile count that the grid doesn't know is ignored. Full screen ends first, so the grid is
// rearranged with its tiles and the window's bars back in place.
void ViewerWindow::SetLayout(int tiles) {
    if (!ViewGrid::LayoutValid(tiles)) return;
    LeaveFullScreen();
    m_grid->SetLayout(tiles);
}

bool ViewerWindow::AddDevice(const ViewerDevice& device) { return m_devices->Add(device); }
bool ViewerWindow::ReplaceDevice(const QString& name, const ViewerDevice& device) {
    return m_devices->Replace(name, device);
}
void ViewerWindow::RemoveDevice(const QString& name) { m_devices->Remove(name); }
void ViewerWindow::ShowChannel(int tile, const QString& device, int channel) {
    m_grid->ShowChannel(tile, device, channel);
}
void ViewerWindow::ViewAllChannels(const QString& device) {
    LeaveFullScreen();
    m_grid->ViewAllChannels(device);
}
void ViewerWindow::StopAll() { m_grid->StopAll(); }
TileWidget* ViewerWindow::FocusedTile() const { return m_grid->FocusedTile(); }
void ViewerWindow::ToggleRecording(TileWidget* tile) { m_recording->ToggleRecording(tile); }
QString ViewerWindow::TakeSnapshot(TileWidget* tile) { return m_recording->TakeSnapshot(tile); }
QString ViewerWindow::RecordingDir() const { return m_recording->RecordingDir(); }
void ViewerWindow::SetRecordingDir(const QString& dir) { m_recording->SetRecordingDir(dir); }
QString ViewerWindow::SnapshotDir() const { return m_recording->SnapshotDir(); }
AudioOutput& ViewerWindow::Audio() { return m_sound->Audio(); }
void ViewerWindow::SetSoundOn(bool on) { m_sound->SetSoundOn(on); }
void ViewerWindow::SetVolume(int percent) { m_sound->SetVolume(percent); }
TileWidget* ViewerWindow::SoundTile() const { return m_sound->SoundTile(); }

// A null tile or one without a device is ignored. Leaving first makes a switch from one
// full-screen tile to another pass through the normal view, so the grid has one tile alone at a
// time.
void ViewerWindow::EnterFullScreen(TileWidget* tile) {
    if (tile == nullptr || tile->DeviceName().isEmpty()) return;
    LeaveFullScreen();
    m_grid->ShowAlone(tile);
    menuBar()->hide();
    statusBar()->hide();
    for (QDockWidget* d : findChildren<QDockWidget*>()) d->hide();
    for (QToolBar* b : findChildren<QToolBar*>()) b->hide();
    showFullScreen();
    // Focus is set last, after the bars and docks that may have held it are hidden. The focus
    // watch then updates the record button and the sound for this tile.
    tile->setFocus(Qt::OtherFocusReason);
}

void ViewerWindow::LeaveFullScreen() {
    // This check lets other methods call it freely. Without it showNormal() would also shrink a
    // maximised window on an Escape or a layout change.
    if (m_grid->FullScreenTile() == nullptr) return;
    showNormal();
    menuBar()->show();
    statusBar()->show();
    for (QDockWidget* d : findChildren<QDockWidget*>()) d->show();
    for (QToolBar* b : findChildren<QToolBar*>()) b->show();
    // ShowAll() brings the grid back and answers the tile that gets the focus.
    TileWidget* tile = m_grid->ShowAll();
    tile->setFocus(Qt::OtherFocusReason);
}

// The direction is not used: a request on a tile with a device shows the panel's reason for four
// seconds, and one on an empty tile does nothing.
void ViewerWindow::OnPtz(TileWidget* tile, int dx, int dy) {
    (void)dx;
    (void)dy;
    if (tile->DeviceName().isEmpty()) return;
    statusBar()->showMessage(m_ptz->Reason(), 4000);
}

// Writes layout and tiles each time, geometry and dock state only when they are worth keeping.
// RestoreView() reads the same keys, so the two must change together.
void ViewerWindow::SaveView() {
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("layout"), m_grid->Layout());
    QStringList tiles;
    for (TileWidget* t : m_grid->Tiles()) {
        // An empty tile is stored as an empty string to keep the positions: nothing in tile 0 and
        // channel 2 of "Yard" in tile 1 gives "", "Yard:2".
        tiles << (t->DeviceName().isEmpty()
                      ? QString()
                      : QStringLiteral("%1:%2").arg(t->DeviceName()).arg(t->Channel()));
    }
    s.setValue(QStringLiteral("tiles"), tiles);
    // Before the first show, a save during construction would overwrite the remembered geometry
    // with one not yet in use; in full screen it would store the screen's size and hidden docks.
    // The earlier values stay in both cases.
    if (m_bShown && m_grid->FullScreenTile() == nullptr) {
        s.setValue(QStringLiteral("geometry"), saveGeometry());
        s.setValue(QStringLiteral("state"), saveState());
    }
}

// Command line settings win over remembered ones, layout and tiles each on their own: with views
// given, no remembered tile is used, but the remembered layout still applies if none was asked
// for.
void ViewerWindow::RestoreView(const ViewerOptions& options) {
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    int layout =
        options.layout != 0 ? options.layout : s.value(QStringLiteral("layout"), 4).toInt();
    // Catches a bad number from the command line as well as a damaged or hand-edited viewer.ini.
    if (!ViewGrid::LayoutValid(layout)) layout = 4;
    QStringList tiles =
        options.views.isEmpty() ? s.value(QStringLiteral("tiles")).toStringList() : QStringList();
    if (!options.views.isEmpty()) {
        // "NAME:*" stands for every known channel of the device.
        for (const QString& v : options.views) {
            const int colon = v.lastIndexOf(QLatin1Char(':'));
            if (colon > 0 && v.mid(colon + 1) == QLatin1String("*")) {
                const ViewerDevice* d = m_devices->Find(v.left(colon));
                // "Yard:*" with three known channels becomes "Yard:1", "Yard:2", "Yard:3". A
                // device that isn't found, or whose channel count isn't known, gives channel 1
                // alone; an unknown name is then turned down in the loop below.
                const int n = d != nullptr && d->channels > 0 ? d->channels : 1;
                for (int c = 1; c <= n; ++c)
                    tiles << QStringLiteral("%1:%2").arg(v.left(colon)).arg(c);
            } else {
                tiles << v;
            }
        }
    }
    // Entries past the sixteenth tile are dropped; a "*" entry can produce more than that.
    for (int i = 0; i < kMaxTiles && i < tiles.size(); ++i) {
        const QString& v = tiles[i];
        // An empty entry leaves its tile free while the later ones keep their places.
        if (v.isEmpty()) continue;
        // The last colon parts name and channel, so a name may hold colons itself: "Gate:A:3" is
        // channel 3 of "Gate:A". Without a colon the whole text is the name and the channel is 1;
        // "Gate:x" fails in toInt() and clears ok.
        const int colon = v.lastIndexOf(QLatin1Char(':'));
        bool ok = true;
        const int channel = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 1;
        const QString name = colon > 0 ? v.left(colon) : v;
        if (ok && channel >= 1 && channel <= ViewerDeviceStore::kMaxChannels &&
            m_devices->Find(name) != nullptr) {
            m_grid->Tiles()[i]->Assign(name, channel);
        } else if (!options.views.isEmpty()) {
            // Only entries from the command line are reported. A remembered tile whose device has
            // since been removed just stays empty.
            std::fprintf(stderr, "liveview: --view %s: no such device or channel\n",
                         v.toLocal8Bit().constData());
        }
    }
    // False when nothing usable was remembered; FitToScreen() then picks a size itself.
    m_bGeometryRestored = restoreGeometry(s.value(QStringLiteral("geometry")).toByteArray());
    restoreState(s.value(QStringLiteral("state")).toByteArray());
    // The tiles have their channels by now, so the layout is placed first and the views start
    // last, in the grid they will be seen in.
    m_grid->PlaceLayout(layout);
    for (QAction* a : m_layoutGroup->actions()) a->setChecked(a->data().toInt() == layout);
    m_grid->StartAll();
}

void ViewerWindow::FitToScreen() {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect avail = screen->availableGeometry();
    QRect frame = frameGeometry();
    // A remembered place that no longer fits this screen (or none): 80 % of it, centred.
    if (!m_bGeometryRestored || !avail.contains(frame)) {
        // With 1920 by 1040 available the window becomes 1536 by 832 and is moved by half of that
        // from the centre. A restored window that sticks out on just one side is reset in the same
        // way.
        const QSize size(avail.width() * 4 / 5, avail.height() * 4 / 5);
        resize(size);
        move(avail.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void ViewerWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show fits the window. Later ones, such as coming back from hidden, must not
    // undo the size the user has chosen.
    if (!m_bShown) {
        m_bShown = true;
        FitToScreen();
    }
}

void ViewerWindow::keyPressEvent(QKeyEvent* event) {
    // Escape leaves full screen and does nothing else: it never closes the viewer.
    if (event->key() == Qt::Key_Escape) {
        // Returns at once when no tile is alone, so Escape in the normal view is simply swallowed.
        LeaveFullScreen();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
    // Saved before the views stop, so the file holds the tiles as the user left them. Closing from
    // full screen keeps the geometry stored earlier.
    SaveView();
    StopAll();
    event->accept();
}
