#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "app/viewer/ViewStateMachine.h"
#include "app/viewer/ViewerDevice.h"

class DeviceGate;
class QGridLayout;
class QWidget;
class TileWidget;

// The grid of views: its sixteen tiles, the layout that shows some of them, the one shown alone
// in full screen, and which stream each view takes. The window's chrome around it is the
// window's. GUI thread.
class ViewGrid : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTiles = 16;
    static constexpr int kLayouts[] = {1, 4, 6, 8, 9, 16};

    static bool LayoutValid(int tiles);
    // "1", "2x2", "1+5", "1+7", "3x3", "4x4".
    static const char* LayoutName(int tiles);

    // devices: the window's list, looked up by name whenever a view starts.
    ViewGrid(DeviceGate& gate, ViewStateMachine::Clock clock, const ViewerDeviceList& devices,
             QWidget* parent);
    ~ViewGrid() override;

    QWidget* Widget() const { return m_grid; }
    int Layout() const { return m_nLayout; }
    const std::vector<TileWidget*>& Tiles() const { return m_tiles; }
    TileWidget* FullScreenTile() const { return m_pFullTile; }
    // The tile with the keyboard focus, else the full-screen one, else the first.
    TileWidget* FocusedTile() const;
    // The first shown tile without a channel; -1 when every one has one.
    int FirstFreeTile() const;

    // Shows tiles views (ignored when not a layout); views beyond it stop.
    void SetLayout(int tiles);
    // The remembered layout at start-up: placed, nothing started.
    void PlaceLayout(int tiles);
    void ShowChannel(int tile, const QString& device, int channel);
    // Every channel of device not shown yet, into the free tiles first, the layout grown to hold
    // them; other views are replaced only when sixteen tiles cannot hold them all.
    void ViewAllChannels(const QString& device);
    // tile alone over the whole grid (the window hides its chrome); false when it shows nothing.
    bool ShowAlone(TileWidget* tile);
    // Back to the layout; the tile that was alone, else null.
    TileWidget* ShowAll();
    void StartTile(TileWidget* tile);
    void StartAll();
    void StopAll();
    // The device's views restart under its new settings (and name).
    void RestartDevice(const QString& oldName, const ViewerDevice& device);
    void ClearDevice(const QString& name);

signals:
    // Which channel a tile shows changed (the window remembers the tiles).
    void TilesChanged();
    // SetLayout showed another layout.
    void LayoutChanged(int tiles);

private:
    void RebuildGrid();
    void ApplyStreams();
    const ViewerDevice* FindDevice(const QString& name) const;
    int StreamFor(const TileWidget* tile, const ViewerDevice& d) const;

    const ViewerDeviceList& m_devices;
    int m_nLayout = 4;
    std::vector<TileWidget*> m_tiles;  // kMaxTiles, children of the grid widget
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    TileWidget* m_pFullTile = nullptr;
};
