#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "app/viewer/ViewSession.h"

class DeviceGate;

// One tile of the grid: paints its view's picture (drawn by the player at the tile's size, the
// shape kept) and the view's state over it, takes a dropped channel, and turns the keys and the
// double-click into requests for the window.
class TileWidget : public QWidget {
    Q_OBJECT
public:
    // The mime type a dragged channel travels as: "name\nchannel" in UTF-8.
    static const char* const kChannelMime;

    TileWidget(int index, DeviceGate& gate, ViewStateMachine::Clock clock, QWidget* parent = nullptr);
    ~TileWidget() override;

    int Index() const { return m_nIndex; }
    ViewSession& Session() { return *m_session; }
    // The device name and channel this tile shows; empty name when none.
    const QString& DeviceName() const { return m_strDevice; }
    int Channel() const { return m_nChannel; }
    void Assign(const QString& device, int channel);
    void Clear();
    void SetShowInfo(bool on);
    // The text over the picture, as painted (tests and the accessible name).
    QString OverlayText() const;
    // Where the recording mark is painted (bottom left), whether or not it is shown.
    QRect RecordMarkRect() const;
    // Whether the viewer's sound is this view's: a mark bottom right says so.
    void SetSoundMark(bool on);
    bool SoundMark() const { return m_bSoundMark; }
    QRect SoundMarkRect() const;

signals:
    void ChannelDropped(TileWidget* tile, const QString& device, int channel);
    void FullScreenRequested(TileWidget* tile);
    void PtzRequested(TileWidget* tile, int dx, int dy);
    void RestartRequested(TileWidget* tile);
    void RecordRequested(TileWidget* tile);    // start or stop recording the view
    void SnapshotRequested(TileWidget* tile);
    void SoundToggleRequested(TileWidget* tile);  // mute or unmute, listening to this view

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The marks painted over the picture, bottom left and bottom right.
    static constexpr const char* kRecordMark = "REC";
    static constexpr const char* kSoundMark = "SOUND";

    void UpdateTargetSize();
    // Tells the player's window whether the tile can be seen (shown, its window not minimised).
    void UpdateShown();
    QFont MarkFont() const;
    QSize MarkSize(const char* text) const;

    int m_nIndex;
    std::unique_ptr<ViewSession> m_session;
    QString m_strDevice;
    int m_nChannel = 0;
    bool m_bShowInfo = false;
    bool m_bHover = false;
    bool m_bSoundMark = false;
};
