#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "app/viewer/DeviceGate.h"
#include "app/viewer/ViewSession.h"
#include "app/viewer/ViewStateMachine.h"
#include "app/viewer/ViewerDevice.h"

class AudioOutput;
class DeviceListPanel;
class QActionGroup;
class QAction;
class QLabel;
class PtzPanel;
class QTreeWidget;
class ContinuousRecording;
class RecordingControls;
class SoundControls;
class TileWidget;
class ViewGrid;
class ViewerStatus;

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
    // What each view keeps of its stream for a recording to start before the press.
    size_t preRecordBytes = ViewSession::kDefaultPreRecordBytes;
};

// The viewer: a device list beside a grid of views, a toolbar, a status bar. Layout, tiles,
// size and position are remembered in viewer.ini in the configuration folder. The window puts
// together its parts (devices, grid, recording, sound, status) and owns the chrome around them.
class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMaxTiles = 16;

    explicit ViewerWindow(const ViewerOptions& options, ViewStateMachine::Clock clock = {},
                          QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // For tests and scripts.
    int Layout() const;
    const std::vector<TileWidget*>& Tiles() const;
    TileWidget* FullScreenTile() const;
    const ViewerDeviceList& Devices() const;
    QTreeWidget* DeviceTree() const;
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
    AudioOutput& Audio();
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
    void ConnectTile(TileWidget* tile);
    void SaveView();
    void RestoreView(const ViewerOptions& options);
    void FitToScreen();
    void OnPtz(TileWidget* tile, int dx, int dy);
    void RefreshStatus();

    ViewStateMachine::Clock m_clock;
    DeviceGate m_gate;
    std::unique_ptr<DeviceListPanel> m_devices;
    std::unique_ptr<ViewGrid> m_grid;
    std::unique_ptr<RecordingControls> m_recording;
    std::unique_ptr<ContinuousRecording> m_continuous;
    std::unique_ptr<SoundControls> m_sound;
    std::unique_ptr<ViewerStatus> m_status;
    QLabel* m_statusLabel = nullptr;
    PtzPanel* m_ptz = nullptr;
    QActionGroup* m_layoutGroup = nullptr;
    QAction* m_infoAction = nullptr;
    QMetaObject::Connection m_focusWatch;
    bool m_bGeometryRestored = false;
    bool m_bShown = false;
};
