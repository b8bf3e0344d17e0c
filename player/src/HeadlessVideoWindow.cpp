/*
 * Keeps presented pixels in memory, where LastPicture can read them back. Present copies a whole
 * image into m_last; in direct mode BeginPresent lends one of two buffers and EndPresent shows or
 * drops it. m_nShown tells LastPicture where to look: a buffer index, or a negative value for
 * m_last. m_nDrawing is the buffer on loan, negative when there is none. The mutex guards the
 * bookkeeping, but the caller fills a lent buffer without holding it.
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
    // A forced failure leaves the last picture and the count untouched.
    if (m_bFailPresent) return false;
    const size_t bpp = m_format == PresentFormat::Bgrx32TopDown ? 4 : 3;
    const size_t bytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * bpp;
    m_last.bgr.resize(bytes);
    std::memcpy(m_last.bgr.data(), pPixels, bytes);
    m_last.nWidth = nWidth;
    m_last.nHeight = nHeight;
    m_nShown = -1;
    ++m_nPresented;
    return true;
}

void HeadlessVideoWindow::SetDirect(bool bDirect, int32_t rowPadding) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDirect = bDirect;
    m_nRowPadding = rowPadding > 0 ? rowPadding : 0;
    // BeginPresent compares only width and height, so buffers laid out with the old padding must
    // be dropped here.
    for (Buffer& b : m_buffers) b = Buffer{};
    m_nShown = -1;
}

bool HeadlessVideoWindow::BeginPresent(int32_t nWidth, int32_t nHeight, PresentTarget& target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only one buffer can be on loan: a second call before EndPresent is refused.
    if (!m_bDirect || nWidth <= 0 || nHeight <= 0 || m_nDrawing >= 0) return false;
    // Picks the buffer not being shown, so the shown picture stays whole while the next is drawn:
    // 0 shown gives 1, otherwise 0.
    const int index = m_nShown == 0 ? 1 : 0;
    Buffer& b = m_buffers[index];
    const size_t bpp = m_format == PresentFormat::Bgrx32TopDown ? 4 : 3;
    // Example: 640 pixels of 3 bytes with padding 8 make rows of 1928 bytes.
    const size_t row = static_cast<size_t>(nWidth) * bpp + static_cast<size_t>(m_nRowPadding);
    if (b.nWidth != nWidth || b.nHeight != nHeight) {
        b.bytes.assign(row * static_cast<size_t>(nHeight), 0xA5);  // not black: bars must be drawn
        b.nWidth = nWidth;
        b.nHeight = nHeight;
        b.bKept = false;
    }
    target.pPixels = b.bytes.data();
    target.nRowBytes = static_cast<ptrdiff_t>(row);
    target.nBuffer = static_cast<uint32_t>(index);
    target.bKept = b.bKept;
    m_nDrawing = index;
    return true;
}

bool HeadlessVideoWindow::EndPresent(bool bShow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nDrawing < 0) return false;
    Buffer& b = m_buffers[m_nDrawing];
    // Follows bShow, not the outcome: under a forced failure the pixels are still complete, so the
    // next loan may reuse the bars.
    b.bKept = bShow;
    const bool shown = bShow && !m_bFailPresent;
    if (shown) {
        m_nShown = m_nDrawing;
        ++m_nPresented;
    }
    // The loan ends whether or not the picture was shown; otherwise BeginPresent would keep
    // refusing.
    m_nDrawing = -1;
    return shown;
}

// Answers a copy with tight rows: padding is stripped from a direct buffer, so both ways of
// presenting can be compared byte for byte.
HeadlessVideoWindow::Picture HeadlessVideoWindow::LastPicture() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nShown < 0) return m_last;
    const Buffer& b = m_buffers[m_nShown];
    Picture p;
    const size_t bpp = m_format == PresentFormat::Bgrx32TopDown ? 4 : 3;
    const size_t tight = static_cast<size_t>(b.nWidth) * bpp;
    const size_t row = tight + static_cast<size_t>(m_nRowPadding);
    p.bgr.resize(tight * static_cast<size_t>(b.nHeight));
    for (int32_t y = 0; y < b.nHeight; ++y) {
        std::memcpy(p.bgr.data() + tight * y, b.bytes.data() + row * y, tight);
    }
    p.nWidth = b.nWidth;
    p.nHeight = b.nHeight;
    return p;
}

uint64_t HeadlessVideoWindow::PresentCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPresented;
}

void HeadlessVideoWindow::SetFailPresent(bool bFail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailPresent = bFail;
}
