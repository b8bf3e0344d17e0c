/*
 * Swaps two images between the renderer and the tile. BeginPresent hands out the one not shown,
 * the renderer fills it without holding the lock, and EndPresent makes it the shown one, which
 * WithImage paints under the lock. Each successful BeginPresent needs its EndPresent, or later
 * pictures are refused.
 */
#include "app/viewer/TileVideoWindow.h"

#include <cstring>

void TileVideoWindow::SetClientSize(int32_t nWidth, int32_t nHeight) {
    m_nWidth.store(nWidth);
    m_nHeight.store(nHeight);
}

void TileVideoWindow::GetClientSize(int32_t& nWidth, int32_t& nHeight) const {
    nWidth = m_nWidth.load();
    nHeight = m_nHeight.load();
}

bool TileVideoWindow::BeginPresent(int32_t nWidth, int32_t nHeight, PresentTarget& target) {
    if (nWidth <= 0 || nHeight <= 0) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nDrawing >= 0) return false;
    // Shown 0 gives 1; shown 1 or none (-1) gives 0.
    const int index = m_nShown == 0 ? 1 : 0;
    Buffer& b = m_buffers[index];
    // Also true after Clear, which leaves an empty image. The new pixels hold no picture yet,
    // hence bKept is false.
    if (b.image.width() != nWidth || b.image.height() != nHeight) {
        b.image = QImage(nWidth, nHeight, QImage::Format_RGB32);
        b.bKept = false;
        if (b.image.isNull()) return false;
    }
    // Not painted now and not shared (the painter and snapshots copy), so bits() does not
    // detach and the renderer writes where the tile will paint from.
    target.pPixels = b.image.bits();
    target.nRowBytes = b.image.bytesPerLine();
    target.nBuffer = static_cast<uint32_t>(index);
    target.bKept = b.bKept;
    m_nDrawing = index;
    m_nDrawingAt = m_nClears;
    return true;
}

bool TileVideoWindow::EndPresent(bool bShow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nDrawing < 0) return false;
    m_buffers[m_nDrawing].bKept = bShow;
    // A drawing begun at count 3 is dropped if a Clear has made it 4 meanwhile.
    const bool shown = bShow && m_nDrawingAt == m_nClears;
    if (shown) {
        m_nShown = m_nDrawing;
        m_nPresented.fetch_add(1);
        // Under the lock, so the handler cannot be replaced while it runs; it only posts.
        if (!m_bWakePending.exchange(true) && m_onImage) m_onImage();
    }
    m_nDrawing = -1;
    return shown;
}

bool TileVideoWindow::Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) {
    if (pPixels == nullptr) return false;
    PresentTarget target;
    if (!BeginPresent(nWidth, nHeight, target)) return false;
    const size_t row = static_cast<size_t>(nWidth) * 4;
    for (int32_t y = 0; y < nHeight; ++y) {
        // Source rows are packed, while the image states its own row length.
        std::memcpy(target.pPixels + target.nRowBytes * y, pPixels + row * static_cast<size_t>(y),
                    row);
    }
    // EndPresent takes the mutex itself, and it is not recursive, so the lock below must come
    // after.
    const bool shown = EndPresent(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffers[target.nBuffer].bKept = false;  // not the renderer's own drawing
    return shown;
}

void TileVideoWindow::SetImageHandler(std::function<void()> onImage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onImage = std::move(onImage);
}

void TileVideoWindow::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nClears;
    m_nShown = -1;
    for (int i = 0; i < 2; ++i) {
        // The buffer being drawn is left alone: the renderer still writes to its memory without
        // the lock.
        if (i != m_nDrawing) m_buffers[i] = Buffer{};
    }
}

// paint must not call back into a method that locks, such as Clear, since the mutex is already
// held.
void TileVideoWindow::WithImage(const std::function<void(const QImage&)>& paint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // From here on the next finished picture wakes the tile again.
    m_bWakePending.store(false);
    static const QImage kNone;
    paint(m_nShown >= 0 ? m_buffers[m_nShown].image : kNone);
}
