#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "player/VideoWindow.h"

// The dialog's video area (control 1003): a black field that reports taps, and the player's window.
// The player's renderer converts each picture straight to the area's size (bars included) in the
// backing store's own 32-bit format; the area copies it and paints it on the GUI thread 1:1,
// without scaling or converting.
class CVideoArea : public QWidget, public VideoWindow {
    Q_OBJECT
public:
    explicit CVideoArea(QWidget* parent);

    // VideoWindow, called on the player's decoding thread. The client size is in device pixels.
    void GetClientSize(int32_t& nWidth, int32_t& nHeight) const override;
    PresentFormat Format() const override { return PresentFormat::Bgrx32TopDown; }
    void SetTurned(bool bTurned) override { m_bTurned.store(bTurned); }
    bool Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) override;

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

    // Present fills m_back under the lock; the paint swaps it to the front under the lock and
    // draws the front without it, so the decoding thread never waits for a paint to finish.
    mutable std::mutex m_mutex;
    QImage m_back;          // RGB32, top-down; reused while the size stays
    QImage m_front;         // GUI thread only (swapped under the lock)
    bool m_bFresh = false;  // m_back holds a picture not yet swapped to the front
    bool m_bUpdateQueued = false;
    std::atomic<int32_t> m_nWidth{0};  // client size in device pixels, read on the decoding thread
    std::atomic<int32_t> m_nHeight{0};
    std::atomic<bool> m_bTurned{false};
};
