#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

class QAction;
class QMenuBar;
class QStatusBar;
class TileWidget;
class ViewGrid;

// Recording and snapshots of the grid's views: the Recording menu and its settings (folder,
// file splitting, remembered in viewer.ini), starting and stopping a view's recording, and
// saving a view's picture. What happened is said in the status bar. GUI thread.
class RecordingControls : public QObject {
    Q_OBJECT
public:
    RecordingControls(ViewGrid& grid, QStatusBar* status, QWidget* parent);

    // Adds the Recording menu; Record and Snapshot act on the focused view.
    void BuildMenu(QMenuBar* bar);
    QAction* RecordAction() const { return m_recordAction; }
    QAction* SnapshotAction() const { return m_snapshotAction; }
    // The Record button shows whether the focused view records.
    void RefreshRecordAction();

    void ToggleRecording(TileWidget* tile);
    // The view's decoded picture at its own size (else, or when set so, the tile as drawn) as
    // a PNG in the snapshot folder; its path, empty when none was saved (the status bar says why).
    QString TakeSnapshot(TileWidget* tile);
    // Snapshots as drawn in the tile instead of at the picture's size (remembered).
    void SetSnapshotAsDrawn(bool on);
    bool SnapshotAsDrawn() const { return m_bSnapshotAsDrawn; }
    QString RecordingDir() const;
    void SetRecordingDir(const QString& dir);
    QString SnapshotDir() const;

    // A view's recording ended: where it went, or why it failed.
    void OnRecordingEnded(const QString& file, const QString& error);

private:
    ViewGrid& m_grid;
    QStatusBar* m_status;
    QWidget* m_parent;
    QAction* m_recordAction = nullptr;
    QAction* m_snapshotAction = nullptr;
    QString m_strRecordingDir;   // chosen by the user; empty for the default
    uint64_t m_nSplitBytes = 0;  // a new file past this size; 0 never
    bool m_bSplitHourly = false;
    bool m_bSnapshotAsDrawn = false;
    // How long a snapshot waits for the next picture at the picture's size.
    static constexpr int kCaptureWaitMs = 2000;
};
