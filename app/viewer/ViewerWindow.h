#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <array>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "app/viewer/DeviceGate.h"
#include "app/viewer/ViewStateMachine.h"
#include "app/viewer/ViewerDevice.h"

class AudioOutput;
class PasswordSealer;
class QAction;
class QActionGroup;
class QGridLayout;
class QLabel;
class QMenu;
class QSlider;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TileWidget;
class ViewSession;
class ViewerDeviceStore;

// What the command line asks of the viewer's first window.
struct ViewerOptions {
    QString devicesPath;  // empty: devices.json in the configuration folder
    int layout = 0;       // tiles of the grid (1, 4, 6, 8, 9, 16); 0: the remembered layout
    // "NAME:CHANNEL" (or "NAME" for channel 1) per tile in order; "NAME:*" fills tiles with
    // all of the device's channels. Empty: the remembered tiles.
    QStringList views;
    bool showInfo = false;  // the stream line over every live view from the start
    // Rewritten ten times a second with one line per tile of the grid (scripts measure with it).
    QString statsPath;
};

// The viewer: a device list beside a grid of views, a toolbar, a status bar. Layout, tiles,
// size and position are remembered in viewer.ini in the configuration folder.
class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMaxTiles = 16;

    explicit ViewerWindow(const ViewerOptions& options, ViewStateMachine::Clock clock = {},
                          QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // For tests and scripts.
    int Layout() const { return m_nLayout; }
    const std::vector<TileWidget*>& Tiles() const { return m_tiles; }
    TileWidget* FullScreenTile() const { return m_pFullTile; }
    const ViewerDeviceList& Devices() const { return m_devices; }
    QTreeWidget* DeviceTree() const { return m_tree; }
    QString StatusText() const;

    void SetLayout(int tiles);
    bool AddDevice(const ViewerDevice& device);
    bool ReplaceDevice(const QString& name, const ViewerDevice& device);
    void RemoveDevice(const QString& name);
    // Shows device's channel in tile (index in the grid).
    void ShowChannel(int tile, const QString& device, int channel);
    // Fills the grid from its first tile with every channel of device (as many as fit).
    void ViewAllChannels(const QString& device);
    void EnterFullScreen(TileWidget* tile);
    void LeaveFullScreen();
    void StopAll();

    // The tile with the keyboard focus, else the full-screen one, else the first.
    TileWidget* FocusedTile() const;
    // Starts or stops recording tile's view; the status bar says where to, or why not.
    void ToggleRecording(TileWidget* tile);
    // Saves tile's current picture as a PNG in the snapshot folder; its path, empty when there
    // was no picture or it could not be written (the status bar says which).
    QString TakeSnapshot(TileWidget* tile);
    // The folder recordings go to: the chosen one, else the videos folder's LiveView.
    QString RecordingDir() const;
    void SetRecordingDir(const QString& dir);  // empty: back to the default
    QString SnapshotDir() const;

    // The sound: one view's at a time, the last focused (or the full-screen one); muted by
    // default, the mute state and the volume remembered.
    AudioOutput& Audio() { return *m_audio; }
    void SetSoundOn(bool on);
    void SetVolume(int percent);
    // The view whose sound plays (or would play, muted).
    TileWidget* SoundTile() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    void BuildDocks();
    void RebuildGrid();
    void RefreshTree();
    void RefreshStatus();
    void SaveDevices();
    void SaveView();
    void RestoreView(const ViewerOptions& options);
    void FitToScreen();
    void StartTile(TileWidget* tile);
    void ApplyStreams();
    const ViewerDevice* FindDevice(const QString& name) const;
    QString SelectedDevice() const;
    void OnAddDevice();
    void OnEditDevice();
    void OnRemoveDevice();
    void OnImportClassic();
    void OnPtz(TileWidget* tile, int dx, int dy);
    void WriteStats();
    void BuildRecordingMenu();
    void RefreshRecordAction();
    void BuildSoundControls(QMenu* view, QToolBar* bar);
    void RouteSound();
    void OnFocusMoved(QWidget* now);

    ViewStateMachine::Clock m_clock;
    DeviceGate m_gate;
    std::unique_ptr<PasswordSealer> m_sealer;
    std::unique_ptr<ViewerDeviceStore> m_store;
    ViewerDeviceList m_devices;
    int m_nLayout = 4;
    std::vector<TileWidget*> m_tiles;  // kMaxTiles, owned by the grid widget
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_ptzReason = nullptr;
    QActionGroup* m_layoutGroup = nullptr;
    QAction* m_infoAction = nullptr;
    QAction* m_recordAction = nullptr;
    QAction* m_snapshotAction = nullptr;
    QMetaObject::Connection m_focusWatch;
    QString m_strRecordingDir;     // chosen by the user; empty for the default
    uint64_t m_nSplitBytes = 0;    // a new file past this size; 0 never
    bool m_bSplitHourly = false;
    TileWidget* m_pFullTile = nullptr;
    std::unique_ptr<AudioOutput> m_audio;
    TileWidget* m_pSoundTile = nullptr;  // chosen by focus; SoundTile() falls back to the first
    ViewSession* m_pHeard = nullptr;     // the session feeding m_audio now, if any
    QAction* m_soundAction = nullptr;
    QSlider* m_volumeSlider = nullptr;
    bool m_bGeometryRestored = false;
    bool m_bShown = false;
    QString m_strStatsPath;
    // How late the stats timer's ticks ran, for the last 100 ticks: how long the event loop
    // (and so painting) was held up.
    QElapsedTimer m_statsClock;
    std::array<int64_t, 100> m_lagMs{};
    size_t m_nLagNext = 0;
};
