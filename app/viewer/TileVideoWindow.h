#pragma once

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "player/VideoWindow.h"

// The player's window for one tile: the target size is the tile's (set on the GUI thread), and
// each image presented is kept for the tile to paint. A new image wakes the tile once until it
// has painted (onImage runs on the player's drawing thread and must only post).
class TileVideoWindow : public VideoWindow {
public:
    void SetClientSize(int32_t nWidth, int32_t nHeight);
    void GetClientSize(int32_t& nWidth, int32_t& nHeight) const override;
    PresentFormat Format() const override { return PresentFormat::Bgrx32TopDown; }
    bool Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) override;

    void SetImageHandler(std::function<void()> onImage);
    // Drops the kept image: nothing stale is painted after a logout or a failure.
    void Clear();
    // Calls paint with the kept image (null when none) under the window's lock; GUI thread.
    void WithImage(const std::function<void(const QImage&)>& paint);
    uint64_t PresentCount() const { return m_nPresented.load(); }
    // The next picture drawn at nWidth x nHeight (the decoded picture's own size), for a
    // snapshot: the player is asked that size for one picture, which is kept apart from the
    // tile's. Waits up to timeoutMs (any thread but the player's); null on time-out.
    QImage Capture(int32_t nWidth, int32_t nHeight, int timeoutMs);

private:
    std::atomic<int32_t> m_nWidth{0};
    std::atomic<int32_t> m_nHeight{0};
    std::atomic<uint64_t> m_nPresented{0};
    std::atomic<bool> m_bWakePending{false};
    mutable std::mutex m_mutex;
    QImage m_image;
    std::function<void()> m_onImage;
    std::atomic<bool> m_bCapturing{false};  // GetClientSize answers the capture's size
    std::atomic<int32_t> m_nCaptureWidth{0};
    std::atomic<int32_t> m_nCaptureHeight{0};
    std::condition_variable m_captured;
    QImage m_capture;
};
