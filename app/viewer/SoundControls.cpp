/*
 * Connects one view's session at a time to a single audio output. Changes of mute, focus or device
 * end in Route, which works out the session to be heard and moves the sink only when that differs
 * from m_pHeard. Build restores the saved state and does the first routing through SetSoundOn;
 * Detach breaks the connection before the output goes.
 */
#include "app/viewer/SoundControls.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>

#include "app/AppSettings.h"
#include "app/viewer/AudioOutput.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewGrid.h"
#include "app/viewer/ViewSession.h"

SoundControls::SoundControls(ViewGrid& grid, QStatusBar* status, QWidget* parent)
    : QObject(parent), m_grid(grid), m_status(status), m_audio(std::make_unique<AudioOutput>()) {}

// The body runs before the members are destroyed, so the session lets go of the sink while m_audio
// still exists.
SoundControls::~SoundControls() { Detach(); }

void SoundControls::Detach() {
    // No player may call the sound output once it goes.
    if (m_pHeard != nullptr) m_pHeard->SetAudioSink(nullptr);
    m_pHeard = nullptr;
}

void SoundControls::Build(QMenu* view, QToolBar* bar) {
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    const bool on = !s.value(QStringLiteral("sound/muted"), true).toBool();
    // A stored 250 becomes 100; text that is no number reads as 0.
    const int volume = std::clamp(s.value(QStringLiteral("sound/volume"), 80).toInt(), 0, 100);
    m_audio->SetVolume(volume);
    view->addSeparator();
    // M belongs to the focused tile (its key handler), as R and S do.
    m_soundAction = view->addAction(tr("&Sound of the focused view") + QStringLiteral("\tM"));
    m_soundAction->setObjectName(QStringLiteral("sound"));
    m_soundAction->setCheckable(true);
    m_soundAction->setToolTip(tr("Sound of the focused view (M); muted when off"));
    // triggered, unlike toggled, is not emitted by setChecked, so SetSoundOn can set the check
    // mark without being called again.
    connect(m_soundAction, &QAction::triggered, this,
            [this](bool checked) { SetSoundOn(checked); });
    m_volumeSlider = new QSlider(Qt::Horizontal, bar);
    m_volumeSlider->setObjectName(QStringLiteral("volume"));
    m_volumeSlider->setRange(0, 100);
    // Set before valueChanged is connected, so restoring the volume does not write it back.
    m_volumeSlider->setValue(volume);
    m_volumeSlider->setMaximumWidth(110);
    m_volumeSlider->setToolTip(tr("Volume"));
    m_volumeSlider->setAccessibleName(tr("Volume"));
    connect(m_volumeSlider, &QSlider::valueChanged, this, &SoundControls::SetVolume);
    bar->addSeparator();
    bar->addAction(m_soundAction);
    bar->addWidget(m_volumeSlider);
    // A device that comes or goes changes whether any view need be decoded.
    connect(m_audio.get(), &AudioOutput::Changed, this, &SoundControls::Route);
    SetSoundOn(on);
}

void SoundControls::SetSoundOn(bool on) {
    // Comes before Route, which reads the mute state to decide whether a session is fed.
    m_audio->SetMuted(!on);
    if (m_soundAction != nullptr) m_soundAction->setChecked(on);
    {
        QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("sound/muted"), !on);
    }
    Route();
    if (on && !m_audio->HasDevice())
        m_status->showMessage(tr("No audio output: the sound has nowhere to play"), 8000);
}

void SoundControls::SetVolume(int percent) {
    m_audio->SetVolume(percent);
    // setValue emits valueChanged and so enters SetVolume again; the comparison ends that once
    // slider and output agree.
    if (m_volumeSlider != nullptr && m_volumeSlider->value() != m_audio->Volume()) {
        m_volumeSlider->setValue(m_audio->Volume());
    }
    QSettings s(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("sound/volume"), m_audio->Volume());
}

TileWidget* SoundControls::SoundTile() const {
    const auto& tiles = m_grid.Tiles();
    if (tiles.empty()) return nullptr;
    // With Layout() at 4, a chosen tile of index 3 is used and one of index 4 is passed over. The
    // choice itself is kept, so it counts again when the layout grows.
    if (m_pSoundTile != nullptr && m_pSoundTile->Index() < m_grid.Layout()) return m_pSoundTile;
    return m_grid.FullScreenTile() != nullptr ? m_grid.FullScreenTile() : tiles[0];
}

void SoundControls::ToggleFor(TileWidget* tile) {
    m_pSoundTile = tile;
    // The present mute state is the new on state: muted now means on. The tile is stored first
    // because SetSoundOn routes.
    SetSoundOn(m_audio->Muted());
}

void SoundControls::Route() {
    TileWidget* tile = SoundTile();
    const bool heard = !m_audio->Muted() && m_audio->HasDevice();
    ViewSession* wanted = tile != nullptr && heard ? &tile->Session() : nullptr;
    if (wanted != m_pHeard) {
        if (m_pHeard != nullptr) m_pHeard->SetAudioSink(nullptr);
        // What waits of the view left behind is not played over the next one.
        m_audio->Flush();
        if (wanted != nullptr) {
            // The delay is set before the sink is attached, so it is in place when the first
            // samples come.
            m_audio->SetPictureDelay(wanted->Stats().nDelayLastMs);
            wanted->SetAudioSink(m_audio.get());
        }
        m_pHeard = wanted;
    }
    // The mark follows the mute state alone, so it shows even when there is no device.
    for (TileWidget* t : m_grid.Tiles()) t->SetSoundMark(t == tile && !m_audio->Muted());
    emit Changed();
}

// A null session equals m_pHeard while nothing is heard; the second test keeps that case from
// being dereferenced.
void SoundControls::OnViewChanged(ViewSession* session) {
    // The heard view's sound keeps pace with its pictures' delay.
    if (session == m_pHeard && m_pHeard != nullptr)
        m_audio->SetPictureDelay(m_pHeard->Stats().nDelayLastMs);
}

void SoundControls::OnFocusMoved(QWidget* now) {
    for (TileWidget* t : m_grid.Tiles()) {
        // Focus on anything but a tile, or on nothing, matches none and leaves the heard view as
        // it was.
        if (t == now) {
            m_pSoundTile = t;
            Route();
            return;
        }
    }
}
