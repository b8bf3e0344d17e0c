/*
 * Keeps sixteen tiles for its whole life and only moves, shows and hides them as the layout
 * changes. Devices are looked up by name in the window's list at each use, so a name no longer in
 * it simply starts nothing. A new channel or changed device goes through the same steps: stop the
 * session, assign the tile, start it. The stream depends on the layout and on the tile shown
 * alone, so both must be up to date before ApplyStreams or StartTile runs.
 */
#include "app/viewer/ViewGrid.h"

#include <QGridLayout>
#include <QPalette>
#include <QWidget>

#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewSession.h"

namespace {

// Where tile i of a layout goes: row, column, row span, column span.
struct Cell {
    int row, column, rows, columns;
};
// For 6 and 8, tile 0 is the large one, the next ones go down its right side and the rest along
// the bottom, corner included. With layout 6, big is 2: tile 2 has k = 1 and lands at row 1,
// column 2; tile 5 has k = 4 and lands at row 2, column 2.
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
    // Fills row by row: in layout 9 the side is 3, so tile 5 goes to row 1, column 2.
    return {i / side, i % side, 1, 1};
}

}  // namespace

bool ViewGrid::LayoutValid(int tiles) {
    for (int t : kLayouts) {
        if (t == tiles) return true;
    }
    return false;
}

// The default covers 16 and also any number that is not a layout.
const char* ViewGrid::LayoutName(int tiles) {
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

// The list is kept by reference: it must outlive the grid, and changes the window makes to it
// count from the next lookup. The tiles stay hidden until a layout is placed.
ViewGrid::ViewGrid(DeviceGate& gate, ViewStateMachine::Clock clock, const ViewerDeviceList& devices,
                   QWidget* parent)
    : QObject(parent), m_devices(devices) {
    m_grid = new QWidget(parent);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(2);
    QPalette pal = m_grid->palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 40));
    m_grid->setPalette(pal);
    m_grid->setAutoFillBackground(true);
    for (int i = 0; i < kMaxTiles; ++i) {
        auto* tile = new TileWidget(i, gate, clock, m_grid);
        tile->hide();
        m_tiles.push_back(tile);
        // One device, one reconnect: once one of its views is back, the others try at once.
        connect(&tile->Session(), &ViewSession::Connected, this,
                [this, tile](const QString& device) {
                    for (TileWidget* t : m_tiles) {
                        if (t != tile && t->DeviceName() == device) t->Session().RetryNow();
                    }
                });
    }
}

ViewGrid::~ViewGrid() {
    // The tiles' views use the gate, which goes before the grid widget would take them along.
    StopAll();
    // Deleting a child widget takes it out of its parent, so the grid widget will not delete it a
    // second time.
    for (TileWidget* t : m_tiles) delete t;
    m_tiles.clear();
}

TileWidget* ViewGrid::FocusedTile() const {
    for (int i = 0; i < m_nLayout; ++i) {
        if (m_tiles[i]->hasFocus()) return m_tiles[i];
    }
    return m_pFullTile != nullptr ? m_pFullTile : m_tiles[0];
}

int ViewGrid::FirstFreeTile() const {
    for (int i = 0; i < m_nLayout; ++i) {
        if (m_tiles[i]->DeviceName().isEmpty()) return i;
    }
    return -1;
}

// The pointer leads into the window's list and is good only until that list changes, so callers
// use it at once and do not keep it.
const ViewerDevice* ViewGrid::FindDevice(const QString& name) const {
    for (const ViewerDevice& d : m_devices) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// Leaves full screen first, so that StreamFor no longer sees a tile shown alone.
void ViewGrid::SetLayout(int tiles) {
    if (!LayoutValid(tiles)) return;
    if (m_pFullTile != nullptr) ShowAll();
    m_nLayout = tiles;
    // These tiles stop but keep their channel. Going from 9 to 4 stops tiles 4 to 8, and going
    // back to 9 starts them again in the loop below.
    for (int i = tiles; i < kMaxTiles; ++i) m_tiles[i]->Session().Stop();
    RebuildGrid();
    ApplyStreams();
    for (int i = 0; i < tiles; ++i) {
        if (!m_tiles[i]->Session().Active()) StartTile(m_tiles[i]);
    }
    emit LayoutChanged(tiles);
}

// A number that is not a layout becomes 4, and LayoutChanged is not emitted.
void ViewGrid::PlaceLayout(int tiles) {
    m_nLayout = LayoutValid(tiles) ? tiles : 4;
    RebuildGrid();
}

void ViewGrid::RebuildGrid() {
    for (TileWidget* t : m_tiles) {
        m_gridLayout->removeWidget(t);
        t->hide();
    }
    // QGridLayout remembers the stretch of rows and columns that have become empty. Without this
    // reset, going from 4x4 to 2x2 would leave half the area blank.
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

// A view that has the grid to itself gets the main stream, others the sub stream, but a preference
// set on the device overrides either. Callers cast the number back to the stream type.
int ViewGrid::StreamFor(const TileWidget* tile, const ViewerDevice& d) const {
    const bool alone = m_pFullTile == tile || m_nLayout == 1;
    ViewSession::Stream s = alone ? ViewSession::Stream::Main : ViewSession::Stream::Sub;
    if (d.stream == StreamPreference::Main) s = ViewSession::Stream::Main;
    if (d.stream == StreamPreference::Sub) s = ViewSession::Stream::Sub;
    return static_cast<int>(s);
}

// SetStream does nothing when the stream is unchanged. Otherwise a running view reconnects and its
// recording carries on, while a stopped one just notes the stream.
void ViewGrid::ApplyStreams() {
    for (TileWidget* t : m_tiles) {
        const ViewerDevice* d = FindDevice(t->DeviceName());
        if (d == nullptr) continue;
        t->Session().SetStream(static_cast<ViewSession::Stream>(StreamFor(t, *d)));
    }
}

// Does nothing for a tile without a known device or outside the layout; RestartDevice relies on
// that when it walks all the tiles. A view already running is restarted.
void ViewGrid::StartTile(TileWidget* tile) {
    const ViewerDevice* d = FindDevice(tile->DeviceName());
    if (d == nullptr || tile->Index() >= m_nLayout) return;
    tile->Session().Start(*d, tile->Channel(),
                          static_cast<ViewSession::Stream>(StreamFor(tile, *d)));
}

void ViewGrid::StartAll() {
    for (int i = 0; i < m_nLayout; ++i) StartTile(m_tiles[i]);
}

void ViewGrid::StopAll() {
    for (TileWidget* t : m_tiles) t->Session().Stop();
}

void ViewGrid::ShowChannel(int tile, const QString& device, int channel) {
    if (tile < 0 || tile >= m_nLayout || FindDevice(device) == nullptr) return;
    TileWidget* t = m_tiles[tile];
    // Stopped before the new channel is assigned, which also ends a recording, so the old file
    // does not go on with another channel's pictures.
    t->Session().Stop();
    t->Assign(device, channel);
    StartTile(t);
    emit TilesChanged();
}

void ViewGrid::ViewAllChannels(const QString& device) {
    const ViewerDevice* d = FindDevice(device);
    if (d == nullptr) return;
    // A device whose channel count is not known yet is taken to have one.
    const int channels = d->channels > 0 ? d->channels : 1;
    // The channels the grid does not show yet, into the free tiles first; the layout grows (to
    // a square one) to hold them beside what the other tiles show, and only past sixteen are
    // other views replaced.
    std::vector<int> missing;
    for (int c = 1; c <= channels; ++c) {
        bool shown = false;
        for (int i = 0; i < m_nLayout; ++i) {
            shown = shown || (m_tiles[i]->DeviceName() == device && m_tiles[i]->Channel() == c);
        }
        if (!shown) missing.push_back(c);
    }
    if (missing.empty()) return;
    int used = 0;
    for (int i = 0; i < m_nLayout; ++i) used += m_tiles[i]->DeviceName().isEmpty() ? 0 : 1;
    // With layout 4, two tiles taken and four channels missing, 6 are needed, so the loop below
    // picks 9.
    const int needed = used + static_cast<int>(missing.size());
    if (needed > m_nLayout) {
        for (int tiles : {4, 9, 16}) {
            if (tiles >= needed || tiles == 16) {
                if (tiles > m_nLayout) SetLayout(tiles);
                break;
            }
        }
    }
    size_t next = 0;
    for (int i = 0; i < m_nLayout && next < missing.size(); ++i) {
        if (m_tiles[i]->DeviceName().isEmpty()) ShowChannel(i, device, missing[next++]);
    }
    // Only tiles showing another device are replaced, so those just filled are kept. Channels that
    // still find no place are left out.
    for (int i = 0; i < m_nLayout && next < missing.size(); ++i) {
        if (m_tiles[i]->DeviceName() != device) ShowChannel(i, device, missing[next++]);
    }
}

bool ViewGrid::ShowAlone(TileWidget* tile) {
    if (tile == nullptr || tile->DeviceName().isEmpty()) return false;
    // Puts back a tile already shown alone before another takes over, since both would otherwise
    // span the grid.
    if (m_pFullTile != nullptr) ShowAll();
    m_pFullTile = tile;
    for (int i = 0; i < m_nLayout; ++i) {
        if (m_tiles[i] != tile) m_tiles[i]->hide();
    }
    m_gridLayout->removeWidget(tile);
    // Spans all the cells a layout can use. The other tiles are only hidden, and their sessions go
    // on running.
    m_gridLayout->addWidget(tile, 0, 0, 4, 4);
    ApplyStreams();
    return true;
}

TileWidget* ViewGrid::ShowAll() {
    TileWidget* tile = m_pFullTile;
    if (tile == nullptr) return nullptr;
    // Cleared before ApplyStreams, or StreamFor would still give this tile the main stream as the
    // one shown alone.
    m_pFullTile = nullptr;
    RebuildGrid();
    ApplyStreams();
    return tile;
}

// The window's list must already hold the device under its new name, because StartTile looks it up
// there. Tiles outside the layout are renamed too but not started.
void ViewGrid::RestartDevice(const QString& oldName, const ViewerDevice& device) {
    for (TileWidget* t : m_tiles) {
        if (t->DeviceName() != oldName) continue;
        const int channel = t->Channel();
        t->Session().Stop();
        t->Assign(device.name, channel);
        StartTile(t);
    }
    emit TilesChanged();
}

// Compares the tiles' own names and never looks in the list, so it works whether or not the device
// is still there.
void ViewGrid::ClearDevice(const QString& name) {
    for (TileWidget* t : m_tiles) {
        if (t->DeviceName() == name) t->Clear();
    }
    emit TilesChanged();
}
