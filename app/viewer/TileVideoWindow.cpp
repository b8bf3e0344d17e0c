#include "app/viewer/TileVideoWindow.h"

#include <chrono>
#include <cstring>

void TileVideoWindow::SetClientSize(int32_t nWidth, int32_t nHeight) {
    m_nWidth.store(nWidth);
    m_nHeight.store(nHeight);
}

void TileVideoWindow::GetClientSize(int32_t& nWidth, int32_t& nHeight) const {
    if (m_bCapturing.load()) {
        nWidth = m_nCaptureWidth.load();
        nHeight = m_nCaptureHeight.load();
        return;
    }
    nWidth = m_nWidth.load();
    nHeight = m_nHeight.load();
}

bool TileVideoWindow::Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) {
    if (pPixels == nullptr || nWidth <= 0 || nHeight <= 0) return false;
    if (m_bCapturing.load() && nWidth == m_nCaptureWidth.load() &&
        nHeight == m_nCaptureHeight.load()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        QImage capture(nWidth, nHeight, QImage::Format_RGB32);
        if (capture.isNull()) return false;
        const size_t row = static_cast<size_t>(nWidth) * 4;
        for (int32_t y = 0; y < nHeight; ++y) {
            std::memcpy(capture.scanLine(y), pPixels + row * static_cast<size_t>(y), row);
        }
        m_capture = std::move(capture);
        m_bCapturing.store(false);
        m_captured.notify_all();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_image.width() != nWidth || m_image.height() != nHeight) {
            m_image = QImage(nWidth, nHeight, QImage::Format_RGB32);
            if (m_image.isNull()) return false;
        }
        const size_t row = static_cast<size_t>(nWidth) * 4;
        for (int32_t y = 0; y < nHeight; ++y) {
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
    m_bWakePending.store(false);
    paint(m_image);
}

QImage TileVideoWindow::Capture(int32_t nWidth, int32_t nHeight, int timeoutMs) {
    if (nWidth <= 0 || nHeight <= 0) return QImage();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_capture = QImage();
    m_nCaptureWidth.store(nWidth);
    m_nCaptureHeight.store(nHeight);
    m_bCapturing.store(true);
    m_captured.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return !m_capture.isNull(); });
    m_bCapturing.store(false);
    QImage out;
    out.swap(m_capture);
    return out;
}
