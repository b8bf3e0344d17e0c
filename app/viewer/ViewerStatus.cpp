/*
 * Sums up the state of a view grid as one line of text for a label and, when a path is given, as a
 * stats file for scripts. Text() counts the states of the shown tiles and adds the sound, the
 * paused views and the focused view's trouble; Refresh() puts that into the label when the owner
 * calls it. WriteStats() runs from a timer of its own and reads the same grid, so neither path
 * waits for the other. The grid and the sound controls are held by reference and must outlive this
 * object.
 */
#include "app/viewer/ViewerStatus.h"

#include <QFile>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/viewer/AudioOutput.h"
#include "app/viewer/SoundControls.h"
#include "app/viewer/TileVideoWindow.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewGrid.h"

ViewerStatus::ViewerStatus(const ViewGrid& grid, const SoundControls& sound,
                           const QString& statsPath, QLabel* label, QObject* parent)
    : QObject(parent), m_grid(grid), m_sound(sound), m_label(label), m_strStatsPath(statsPath) {
    // Without a path no timer is made, so WriteStats() doesn't run and the lag table stays at
    // zero.
    if (!m_strStatsPath.isEmpty()) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &ViewerStatus::WriteStats);
        // WriteStats() works out the lag against this same 100 ms; change both together.
        m_timer->start(100);
    }
}

QString ViewerStatus::Text() const {
    int live = 0;
    int connecting = 0;
    int stalled = 0;
    int lost = 0;
    int refused = 0;
    int noPicture = 0;
    using State = ViewStateMachine::State;
    // Tiles() can hold more tiles than the layout shows, so the state counts stop at Layout().
    for (int i = 0; i < m_grid.Layout(); ++i) {
        switch (m_grid.Tiles()[i]->Session().Current().state) {
            case State::Live:
                // Bytes that decode to nothing are not a live view.
                ++(m_grid.Tiles()[i]->Session().Current().noPicture ? noPicture : live);
                break;
            case State::Connecting:
                ++connecting;
                break;
            case State::Stalled:
                ++stalled;
                break;
            case State::Lost:
                ++lost;
                break;
            case State::Refused:
                ++refused;
                break;
            // An idle tile adds to no count, so the numbers can sum to less than the layout.
            default:
                break;
        }
    }
    const AudioOutput& audio = m_sound.Audio();
    QString sound = tr("muted");
    // Muted comes first: a muted viewer without an output device still reads as muted.
    if (!audio.Muted()) {
        const TileWidget* t = m_sound.SoundTile();
        if (!audio.HasDevice()) {
            sound = tr("no audio output");
        } else if (t != nullptr && !t->DeviceName().isEmpty()) {
            sound = tr("sound: %1 channel %2").arg(t->DeviceName()).arg(t->Channel());
        } else {
            sound = tr("sound: no view");
        }
    }
    int paused = 0;  // hidden views whose decoding has stopped
    // This loop takes in the tiles beyond the layout too, since hidden views are the ones it looks
    // for.
    for (TileWidget* t : m_grid.Tiles()) {
        paused += t->Session().Active() && t->Session().Stats().bDecodingPaused ? 1 : 0;
    }
    QString pausedText = paused > 0 ? tr(" · %1 paused (hidden)").arg(paused) : QString();
    if (noPicture > 0) pausedText += tr(" · %1 no picture").arg(noPicture);
    // The last three texts go in through one arg() call, which replaces their markers together: a
    // "%7" inside a device name in the sound text is not taken for a marker.
    QString text =
        tr("%1 live · %2 connecting · %3 stalled · %4 lost · %5 refused%6 · layout %7 · %8")
            .arg(live)
            .arg(connecting)
            .arg(stalled)
            .arg(lost)
            .arg(refused)
            .arg(pausedText, QString::fromLatin1(ViewGrid::LayoutName(m_grid.Layout())), sound);
    // The focused view's trouble in full: a small tile has room for two words only.
    const TileWidget* focused = m_grid.FocusedTile();
    // FocusedTile() may answer a tile without the keyboard focus; its trouble is then left out.
    if (focused != nullptr && focused->hasFocus()) {
        const QString why = focused->LossSentence();
        if (!why.isEmpty()) text += QStringLiteral(" · ") + why;
    }
    return text;
}

void ViewerStatus::Refresh() { m_label->setText(Text()); }

void ViewerStatus::WriteStats() {
    // Indexed by the numeric value of the view's state, so the order here must follow that of the
    // State enum.
    static const char* const kStates[] = {"idle",    "connecting", "live",
                                          "stalled", "lost",       "refused"};
    QByteArray text;
    for (int i = 0; i < m_grid.Layout(); ++i) {
        TileWidget* t = m_grid.Tiles()[i];
        const ViewSession::Info& info = t->Session().Current();
        // Fields are parted by spaces, so a name must not hold one: "Front Door" is written as
        // "Front_Door", and a tile without a device as "-".
        const QString device =
            t->DeviceName().isEmpty()
                ? QStringLiteral("-")
                : QString(t->DeviceName()).replace(QLatin1Char(' '), QLatin1Char('_'));
        text += QStringLiteral(
                    "tile=%1 device=%2 channel=%3 state=%4 fps=%5 kbps=%6 size=%7x%8 presents=%9 "
                    "retry=%10\n")
                    .arg(i)
                    .arg(device)
                    .arg(t->Channel())
                    .arg(QString::fromLatin1(kStates[static_cast<int>(info.state)]))
                    .arg(info.fps, 0, 'f', 1)
                    .arg(info.kbps, 0, 'f', 0)
                    .arg(info.width)
                    .arg(info.height)
                    .arg(t->Session().Window().PresentCount())
                    .arg(info.secondsLeft)
                    .toUtf8();
        int32_t areaWidth = 0,
                areaHeight = 0;  // the drawing area, for benches that size peers alike
        t->Session().Window().GetClientSize(areaWidth, areaHeight);
        // Takes off the newline so that the area lands on the same line as the tile's other
        // fields.
        text.chop(1);
        text += QStringLiteral(" area=%1x%2\n").arg(areaWidth).arg(areaHeight).toUtf8();
    }
    // On the first tick there is no earlier one to measure from: the clock starts and the interval
    // counts as 100, a lag of 0.
    const int64_t since =
        m_statsClock.isValid() ? m_statsClock.restart() : (m_statsClock.start(), 100);
    // A ring of the last 100 ticks: 137 ms since the last tick stores 37, an early tick at 96
    // stores 0, and tick 101 overwrites the first.
    m_lagMs[m_nLagNext++ % m_lagMs.size()] = since > 100 ? since - 100 : 0;
    int64_t worst = 0;
    for (int64_t lag : m_lagMs) worst = std::max(worst, lag);
    text += QStringLiteral("loop lag-ms-max=%1\n").arg(worst).toUtf8();
    // Whole files only: a reader never sees half a table.
    const QString tmp = m_strStatsPath + QStringLiteral(".tmp");
    QFile f(tmp);
    // If the temporary file can't be opened this round is dropped; the next tick tries again.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(text);
    // Closing flushes what QFile still buffers; renaming before that could put an incomplete table
    // in place.
    f.close();
    ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(m_strStatsPath).constData());
}
