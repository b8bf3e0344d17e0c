#pragma once

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "player/VideoWindow.h"

// The player's window for one tile: the target size is the tile's (set on the GUI thread), and
// the renderer draws each picture straight into one of two images, the one the tile is not
// painting, which then becomes the one painted. A new image wakes the tile once until it has
// painted (onImage runs on the player's drawing thread and must only post).
class TileVideoWindow : public VideoWindow {
public:
    void SetClientSize(int32_t nWidth, int32_t nHeight);
    void GetClientSize(int32_t& nWidth, int32_t& nHeight) const override;
    PresentFormat Format() const override { return PresentFormat::Bgrx32TopDown; }
    bool Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) override;
    bool BeginPresent(int32_t nWidth, int32_t nHeight, PresentTarget& target) override;
    bool EndPresent(bool bShow) override;
    bool IsShown() const override { return m_bShown.load(); }
    // Whether the tile can be seen (GUI thread): a hidden tile's player stops drawing, then
    // decoding.
    void SetShown(bool bShown) { m_bShown.store(bShown); }

    void SetImageHandler(std::function<void()> onImage);
    // Drops the kept image: nothing stale is painted after a logout or a failure, not even a
    // picture being drawn while it is called.
    void Clear();
    // Calls paint with the kept image (null when none) under the window's lock; GUI thread.
    void WithImage(const std::function<void(const QImage&)>& paint);
    uint64_t PresentCount() const { return m_nPresented.load(); }

private:
    struct Buffer {
        QImage image;        // RGB32, the tile's size
        bool bKept = false;  // holds the last picture drawn into it
    };

    std::atomic<int32_t> m_nWidth{0};
    std::atomic<int32_t> m_nHeight{0};
    std::atomic<uint64_t> m_nPresented{0};
    std::atomic<bool> m_bWakePending{false};
    std::atomic<bool> m_bShown{true};
    mutable std::mutex m_mutex;
    Buffer m_buffers[2];
    int m_nShown = -1;          // the buffer painted, -1: none
    int m_nDrawing = -1;        // the buffer between BeginPresent and EndPresent
    uint64_t m_nClears = 0;     // a picture begun before a Clear is not shown
    uint64_t m_nDrawingAt = 0;  // m_nClears when the drawing began
    std::function<void()> m_onImage;
};
