#pragma once

#include <QObject>
#include <memory>

class AudioOutput;
class QAction;
class QMenu;
class QSlider;
class QStatusBar;
class QToolBar;
class QWidget;
class TileWidget;
class ViewGrid;
class ViewSession;

// The viewer's sound: one view's at a time, the last focused (or the full-screen one); muted by
// default, the mute state and the volume remembered in viewer.ini. Only the heard view's sound
// is decoded. GUI thread.
class SoundControls : public QObject {
    Q_OBJECT
public:
    SoundControls(ViewGrid& grid, QStatusBar* status, QWidget* parent);
    ~SoundControls() override;

    // Adds the sound action to the View menu and the toolbar, with the volume slider.
    void Build(QMenu* view, QToolBar* bar);
    AudioOutput& Audio() { return *m_audio; }
    const AudioOutput& Audio() const { return *m_audio; }
    void SetSoundOn(bool on);
    void SetVolume(int percent);
    // The view whose sound plays (or would play, muted).
    TileWidget* SoundTile() const;
    // Listen to tile; M on it toggles the mute.
    void ToggleFor(TileWidget* tile);
    // Focus moved to now: a tile there becomes the heard one.
    void OnFocusMoved(QWidget* now);
    // Feeds the heard view's sound to the output (after a change of focus, layout or device).
    void Route();
    // The view's pictures' delay changed: its sound follows when it is the heard one.
    void OnViewChanged(ViewSession* session);
    // No view feeds the output from here on (the window closes).
    void Detach();

signals:
    // What the status bar says of the sound changed.
    void Changed();

private:
    ViewGrid& m_grid;
    QStatusBar* m_status;
    std::unique_ptr<AudioOutput> m_audio;
    TileWidget* m_pSoundTile = nullptr;  // chosen by focus; SoundTile() falls back to the first
    ViewSession* m_pHeard = nullptr;     // the session feeding m_audio now, if any
    QAction* m_soundAction = nullptr;
    QSlider* m_volumeSlider = nullptr;
};
