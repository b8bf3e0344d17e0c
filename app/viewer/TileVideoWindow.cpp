/*
 * Hands finished pictures from the player's thread to the tile. Present copies the pixels into
 * m_image and calls the handler if no wake is pending; WithImage ends that wait and lends the
 * image to the painter. One mutex guards image and handler, while the sizes and counters are
 * atomics.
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

bool TileVideoWindow::Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) {
    if (pPixels == nullptr || nWidth <= 0 || nHeight <= 0) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_image.width() != nWidth || m_image.height() != nHeight) {
            m_image = QImage(nWidth, nHeight, QImage::Format_RGB32);
            if (m_image.isNull()) return false;
        }
        const size_t row = static_cast<size_t>(nWidth) * 4;
        for (int32_t y = 0; y < nHeight; ++y) {
            // Rows are packed at four bytes a pixel: at width 640, row 2 starts at byte 5120.
            std::memcpy(m_image.scanLine(y), pPixels + row * static_cast<size_t>(y), row);
        }
        m_nPresented.fetch_add(1);
        // Under the lock, so the handler cannot be replaced while it runs; it only posts.
        if (!m_bWakePending.exchange(true) && m_onImage) m_onImage();
    }
    return true;
}

void TileVideoWindow::SetImageHandler(std::function<void()> onImage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onImage = std::move(onImage);
}

void TileVideoWindow::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image = QImage();
}

void TileVideoWindow::WithImage(const std::function<void(const QImage&)>& paint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared under the lock, so a picture arriving after this paint wakes the tile again. paint
    // must not call back into Present or Clear, which take the same lock.
    m_bWakePending.store(false);
    paint(m_image);
}
