/*
 * Shows one ViewSession on screen and passes the user's input on as signals. The session's
 * Changed, ImageReady and RecordingChanged signals schedule a repaint, and paintEvent then reads
 * the picture, state and recording flag afresh from the session. In the other direction the tile
 * reports its size and visibility to the session's window. Keys, drops and most menu entries only
 * emit a request carrying the tile; Stop and Clear in the menu act on the session directly. The
 * device name and channel held here are a label for the view: setting them neither starts nor
 * stops it.
 */
#include "app/viewer/TileWidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include "app/viewer/TileVideoWindow.h"

const char* const TileWidget::kChannelMime = "application/x-liveview-channel";

namespace {

// Splits the payload at the newline, so "cam1\n3" gives device cam1 and channel 3, while
// "cam1\n0", "\n3" and a name with a newline in it are refused. The outputs may already be written
// when it returns false, so callers must use them only on true.
bool ParseChannelMime(const QMimeData* mime, QString& device, int& channel) {
    if (mime == nullptr || !mime->hasFormat(QString::fromLatin1(TileWidget::kChannelMime))) {
        return false;
    }
    const QByteArray data = mime->data(QString::fromLatin1(TileWidget::kChannelMime));
    // Drag data can come from another program, so its size is bounded before it is split.
    if (data.size() > 1024) return false;
    const QList<QByteArray> parts = data.split('\n');
    if (parts.size() != 2) return false;
    bool ok = false;
    channel = parts[1].toInt(&ok);
    device = QString::fromUtf8(parts[0]);
    return ok && channel >= 1 && channel <= 255 && !device.isEmpty();
}

}  // namespace

TileWidget::TileWidget(int index, DeviceGate& gate, ViewStateMachine::Clock clock, QWidget* parent)
    : QWidget(parent), m_nIndex(index), m_session(std::make_unique<ViewSession>(gate, std::move(clock))) {
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(64, 48);
    // Qt no longer clears the background before painting, so paintEvent has to cover the whole
    // tile itself; its black fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("tile%1").arg(index));
    // While a view is active its session emits Changed on every tick, which keeps the reconnect
    // countdown and the rates in the text current.
    connect(m_session.get(), &ViewSession::Changed, this, [this] {
        setAccessibleName(OverlayText());
        update();
    });
    connect(m_session.get(), &ViewSession::ImageReady, this, qOverload<>(&QWidget::update));
    connect(m_session.get(), &ViewSession::RecordingChanged, this, qOverload<>(&QWidget::update));
}

TileWidget::~TileWidget() = default;

// The session is left alone here. ViewGrid stops it before this call and starts it afterwards,
// because StartTile reads the name and channel back from the tile.
void TileWidget::Assign(const QString& device, int channel) {
    m_strDevice = device;
    m_nChannel = channel;
    update();
}

// Stopping the session also ends a running recording. Channel 0 stands for none, as dropped
// channels start at 1.
void TileWidget::Clear() {
    m_session->Stop();
    m_strDevice.clear();
    m_nChannel = 0;
    update();
}

void TileWidget::SetShowInfo(bool on) {
    m_bShowInfo = on;
    update();
}

// An empty result tells paintEvent to draw no band. That happens for a live view while the info is
// off and the mouse is elsewhere.
QString TileWidget::OverlayText() const {
    const ViewSession::Info& info = m_session->Current();
    // Checked before the state, so a tile without a device shows the hint and not "stopped".
    if (m_strDevice.isEmpty()) return QStringLiteral("drop a channel here");
    const QString who = QStringLiteral("%1 · channel %2").arg(m_strDevice).arg(m_nChannel);
    using State = ViewStateMachine::State;
    switch (info.state) {
        case State::Idle:
            return QStringLiteral("%1 — stopped").arg(who);
        case State::Connecting:
            return QStringLiteral("%1 — connecting…").arg(who);
        case State::Stalled:
            return QStringLiteral("%1 — stalled: no pictures").arg(who);
        case State::Lost:
            return QStringLiteral("%1 — lost — reconnecting in %2 s").arg(who).arg(info.secondsLeft);
        case State::Refused:
            return QStringLiteral("%1 — refused: %2").arg(who, info.reason);
        case State::Live: {
            if (!m_bShowInfo && !m_bHover) return QString();
            // This is the stream that really runs, not the one asked for: a device that refuses
            // the sub stream is started on its main stream.
            const QString stream = info.shownStream == ViewSession::Stream::Main ? QStringLiteral("main")
                                                                            : QStringLiteral("sub");
            return QStringLiteral("%1 · %2 %3x%4 · %5 fps · %6 kbit/s · %7 stream")
                .arg(who, info.codec.isEmpty() ? QStringLiteral("?") : info.codec)
                .arg(info.width)
                .arg(info.height)
                .arg(info.fps, 0, 'f', 1)
                .arg(info.kbps, 0, 'f', 0)
                .arg(stream);
        }
    }
    // Reached only when the state matches none of the cases, since each of them returns.
    return QString();
}

// Runs again each time the grid is rebuilt. Installing the same filter twice does not make Qt call
// it twice.
void TileWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window's minimising does not hide its children: its state changes are watched.
    if (window() != this) window()->installEventFilter(this);
    UpdateShown();
}

void TileWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    UpdateShown();
}

// Only watches: the base class returns false, so the window still receives its event.
bool TileWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) UpdateShown();
    return QWidget::eventFilter(watched, event);
}

void TileWidget::UpdateShown() {
    const bool minimised = (window()->windowState() & Qt::WindowMinimized) != 0;
    m_session->Window().SetShown(isVisible() && !minimised);
}

// Paints from back to front: black, picture, text band, marks, focus frame. Changing the order
// would let a later layer hide an earlier one.
void TileWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The lambda holds the painter by reference, so it is valid only during this call.
    m_session->Window().WithImage([&](const QImage& image) {
        if (!image.isNull()) {
            // The player drew at the tile's size; a tile that changed size since shows the old
            // image centred until the next picture.
            const int x = (width() - image.width()) / 2;
            // A picture 480 high in a tile 300 high gives y = -90, so one larger than the tile
            // loses equal parts at both edges.
            const int y = (height() - image.height()) / 2;
            p.drawImage(x, y, image);
        }
    });
    const QString text = OverlayText();
    using State = ViewStateMachine::State;
    const State state = m_session->Current().state;
    if (!text.isEmpty()) {
        QColor band(0, 0, 0, 160);
        if (state == State::Lost || state == State::Refused) band = QColor(160, 0, 0, 200);
        if (state == State::Stalled) band = QColor(180, 120, 0, 200);
        QFont f = font();
        f.setBold(state != State::Live);
        p.setFont(f);
        const QFontMetrics fm(f);
        const int h = fm.height() + 8;
        const QRect bar(0, 0, width(), h);
        p.fillRect(bar, band);
        p.setPen(Qt::white);
        // The 6 pixel margin on each side matches the width less 12 given to the eliding; change
        // them together or long text is cut without its dots.
        p.drawText(bar.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text, Qt::ElideRight, width() - 12));
    }
    const auto paintMark = [&](const QRect& mark, const QColor& colour, const char* text) {
        p.fillRect(mark, colour);
        // Must be the font MarkSize measured with, or the text no longer fits its box.
        p.setFont(MarkFont());
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter, QString::fromLatin1(text));
    };
    if (m_session->Recording()) paintMark(RecordMarkRect(), QColor(210, 0, 0), kRecordMark);
    if (m_bSoundMark) paintMark(SoundMarkRect(), QColor(0, 120, 60), kSoundMark);
    if (hasFocus()) {
        p.setPen(QPen(QColor(80, 160, 255), 2));
        // The pen is 2 pixels wide and centred on the line, so the rectangle moves in by one to
        // keep the frame inside the tile.
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

QFont TileWidget::MarkFont() const {
    QFont f = font();
    f.setBold(true);
    return f;
}

// Adds 6 pixels left and right of the text and 3 above and below.
QSize TileWidget::MarkSize(const char* text) const {
    const QFontMetrics fm(MarkFont());
    return QSize(fm.horizontalAdvance(QString::fromLatin1(text)) + 12, fm.height() + 6);
}

// Sits 6 pixels from the left and bottom edges: in a tile 300 high, a mark 20 high starts at y =
// 274.
QRect TileWidget::RecordMarkRect() const {
    const QSize size = MarkSize(kRecordMark);
    return QRect(QPoint(6, height() - size.height() - 6), size);
}

QRect TileWidget::SoundMarkRect() const {
    const QSize size = MarkSize(kSoundMark);
    return QRect(QPoint(width() - size.width() - 6, height() - size.height() - 6), size);
}

void TileWidget::SetSoundMark(bool on) {
    if (on == m_bSoundMark) return;
    m_bSoundMark = on;
    update();
}

void TileWidget::resizeEvent(QResizeEvent*) { UpdateTargetSize(); }

// Clearing the lowest bit rounds down to even numbers, so 641x481 becomes 640x480. The pixel left
// over stays black from paintEvent's fill.
void TileWidget::UpdateTargetSize() {
    m_session->Window().SetClientSize(width() & ~1, height() & ~1);
}

void TileWidget::mouseDoubleClickEvent(QMouseEvent*) { emit FullScreenRequested(this); }

void TileWidget::mousePressEvent(QMouseEvent*) { setFocus(Qt::MouseFocusReason); }

// The letters count only without modifiers, so a combination such as Ctrl+S falls through to the
// base class, which leaves the event to the parent widget.
void TileWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_F:
            if (event->modifiers() == Qt::NoModifier) {
                emit FullScreenRequested(this);
                return;
            }
            break;
        case Qt::Key_R:
            if (event->modifiers() == Qt::NoModifier) {
                emit RecordRequested(this);
                return;
            }
            break;
        case Qt::Key_S:
            if (event->modifiers() == Qt::NoModifier) {
                emit SnapshotRequested(this);
                return;
            }
            break;
        case Qt::Key_M:
            if (event->modifiers() == Qt::NoModifier) {
                emit SoundToggleRequested(this);
                return;
            }
            break;
        // Arrows are taken with any modifier. Left and up are -1, right and down are 1, and a held
        // key repeats the signal because auto-repeat is not filtered out.
        case Qt::Key_Left:
            emit PtzRequested(this, -1, 0);
            return;
        case Qt::Key_Right:
            emit PtzRequested(this, 1, 0);
            return;
        case Qt::Key_Up:
            emit PtzRequested(this, 0, -1);
            return;
        case Qt::Key_Down:
            emit PtzRequested(this, 0, 1);
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

void TileWidget::enterEvent(QEnterEvent*) {
    m_bHover = true;
    update();
}

void TileWidget::leaveEvent(QEvent*) {
    m_bHover = false;
    update();
}

// Qt delivers a drop only where the drag was accepted, so an unreadable payload is turned away
// here already.
void TileWidget::dragEnterEvent(QDragEnterEvent* event) {
    QString device;
    int channel = 0;
    if (ParseChannelMime(event->mimeData(), device, channel)) event->acceptProposedAction();
}

// Parses again, as nothing is kept from the drag's entry. The tile does not assign the channel to
// itself; that is left to whoever receives the signal.
void TileWidget::dropEvent(QDropEvent* event) {
    QString device;
    int channel = 0;
    if (!ParseChannelMime(event->mimeData(), device, channel)) return;
    event->acceptProposedAction();
    emit ChannelDropped(this, device, channel);
}

void TileWidget::focusInEvent(QFocusEvent*) { update(); }
void TileWidget::focusOutEvent(QFocusEvent*) { update(); }

// Texts and enabled entries are fixed when the menu is built, from the session's state at that
// moment.
void TileWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool assigned = !m_strDevice.isEmpty();
    menu.addAction(tr("&Full screen"), this, [this] { emit FullScreenRequested(this); })->setEnabled(assigned);
    if (m_session->Active()) {
        menu.addAction(tr("&Stop"), this, [this] { m_session->Stop(); });
    } else {
        // Starting needs the full device settings, which the tile does not have, so it is a
        // request, whereas Stop can be called directly.
        menu.addAction(tr("&Start"), this, [this] { emit RestartRequested(this); })->setEnabled(assigned);
    }
    const bool live = m_session->Current().state == ViewStateMachine::State::Live;
    // A connecting or lost view can be recorded too, since the recorder just waits for data; a
    // snapshot needs a live one.
    menu.addAction(m_session->Recording() ? tr("Stop &recording") : tr("&Record"), this,
                   [this] { emit RecordRequested(this); })
        ->setEnabled(m_session->Recording() || m_session->Active());
    menu.addAction(tr("Snaps&hot"), this, [this] { emit SnapshotRequested(this); })->setEnabled(live);
    menu.addAction(tr("&Clear the tile"), this, [this] { Clear(); })->setEnabled(assigned);
    // Blocks in its own event loop until the menu closes, so timers and session signals go on
    // being handled meanwhile.
    menu.exec(event->globalPos());
}
