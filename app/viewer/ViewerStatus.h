#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

class QLabel;
class QTimer;
class SoundControls;
class ViewGrid;

// What the status bar says of the grid (views live, connecting, lost; the layout; the sound),
// and the stats file scripts measure with: one line per tile, rewritten ten times a second.
// GUI thread.
class ViewerStatus : public QObject {
    Q_OBJECT
public:
    // statsPath: empty for no stats file.
    ViewerStatus(const ViewGrid& grid, const SoundControls& sound, const QString& statsPath,
                 QLabel* label, QObject* parent = nullptr);

    QString Text() const;
    void Refresh();

private:
    void WriteStats();

    const ViewGrid& m_grid;
    const SoundControls& m_sound;
    QLabel* m_label;
    QString m_strStatsPath;
    QTimer* m_timer = nullptr;
    // How late the stats timer's ticks ran, for the last 100 ticks: how long the event loop
    // (and so painting) was held up.
    QElapsedTimer m_statsClock;
    std::array<int64_t, 100> m_lagMs{};
    size_t m_nLagNext = 0;
};
