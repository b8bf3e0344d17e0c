/*
 * Stands in for a display by keeping a copy of the last presented picture and a count of
 * successful presents. One mutex guards the client size, picture, count and failure switch, so
 * frames can be presented on one thread while another inspects the result.
 */
#include "player/HeadlessVideoWindow.h"

#include <cstring>

HeadlessVideoWindow::HeadlessVideoWindow(int32_t nWidth, int32_t nHeight, PresentFormat format)
    : m_format(format), m_nClientWidth(nWidth), m_nClientHeight(nHeight) {}

void HeadlessVideoWindow::SetClientSize(int32_t nWidth, int32_t nHeight) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nClientWidth = nWidth;
    m_nClientHeight = nHeight;
}

void HeadlessVideoWindow::GetClientSize(int32_t& nWidth, int32_t& nHeight) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    nWidth = m_nClientWidth;
    nHeight = m_nClientHeight;
}

bool HeadlessVideoWindow::Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) {
    if (pPixels == nullptr || nWidth <= 0 || nHeight <= 0) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A forced failure leaves the last picture and the count as they were.
    if (m_bFailPresent) return false;
    const size_t bpp = m_format == PresentFormat::Bgrx32TopDown ? 4 : 3;
    // Widened before multiplying, so the product is not computed in 32-bit int. Rows are taken as
    // tightly packed: 5 x 2 pixels at 3 bytes copy 30 bytes.
    const size_t bytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * bpp;
    m_last.bgr.resize(bytes);
    std::memcpy(m_last.bgr.data(), pPixels, bytes);
    m_last.nWidth = nWidth;
    m_last.nHeight = nHeight;
    ++m_nPresented;
    return true;
}

HeadlessVideoWindow::Picture HeadlessVideoWindow::LastPicture() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returned by value while the lock is held, so a later Present cannot change what the caller
    // got.
    return m_last;
}

uint64_t HeadlessVideoWindow::PresentCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPresented;
}

void HeadlessVideoWindow::SetFailPresent(bool bFail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailPresent = bFail;
}
