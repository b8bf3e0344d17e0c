#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "player/VideoWindow.h"

// The dialog's video area (control 1003): a black field that reports taps, and the player's window.
// The player's renderer converts each picture straight to the area's size (bars included) in the
// backing store's own 32-bit format, into an image of the area's that the GUI thread then paints
// 1:1, without copying, scaling or converting.
class CVideoArea : public QWidget, public VideoWindow {
    Q_OBJECT
public:
    explicit CVideoArea(QWidget* parent);

    // VideoWindow, called on the player's decoding thread. The client size is in device pixels.
    void GetClientSize(int32_t& nWidth, int32_t& nHeight) const override;
    PresentFormat Format() const override { return PresentFormat::Bgrx32TopDown; }
    void SetTurned(bool bTurned) override { m_bTurned.store(bTurned); }
    bool Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) override;
    bool BeginPresent(int32_t nWidth, int32_t nHeight, PresentTarget& target) override;
    bool EndPresent(bool bShow) override;

    // Whether the last picture was drawn turned a quarter turn (full screen on a portrait
    // screen, or LIVEVIEW_ROTATE=always). Any thread.
    bool PictureTurned() const { return m_bTurned.load(); }

    // Drops the last picture: the area is a black field again. GUI thread, while the player
    // draws nothing into it.
    void Clear();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void StoreClientSize();

    // Three images: the one painted (the front), the newest drawn not yet painted (ready) and
    // the one being drawn. The paint makes the ready one the front under the lock and draws it
    // without the lock; the renderer only ever draws into the third, so neither side waits for
    // the other's work and nothing is copied.
    struct Buffer {
        QImage image;        // RGB32, top-down; reused while the size stays
        bool bKept = false;  // holds the last picture the renderer drew into it
    };
    mutable std::mutex m_mutex;
    Buffer m_buffers[3];
    int m_nFront = -1;    // painted; set under the lock, read by the GUI thread
    int m_nReady = -1;    // drawn, waiting for the paint
    int m_nDrawing = -1;  // between BeginPresent and EndPresent
    bool m_bUpdateQueued = false;
    std::atomic<int32_t> m_nWidth{0};  // client size in device pixels, read on the decoding thread
    std::atomic<int32_t> m_nHeight{0};
    std::atomic<bool> m_bTurned{false};
};
