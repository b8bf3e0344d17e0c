#include "app/CVideoArea.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstring>

CVideoArea::CVideoArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

void CVideoArea::GetClientSize(int32_t& nWidth, int32_t& nHeight) const {
    nWidth = m_nWidth.load();
    nHeight = m_nHeight.load();
}

bool CVideoArea::BeginPresent(int32_t nWidth, int32_t nHeight, PresentTarget& target) {
    if (nWidth <= 0 || nHeight <= 0) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nDrawing >= 0) return false;
    int index = 0;
    while (index == m_nFront || index == m_nReady) ++index;
    Buffer& b = m_buffers[index];
    if (b.image.width() != nWidth || b.image.height() != nHeight) {
        b.image = QImage(nWidth, nHeight, QImage::Format_RGB32);
        b.bKept = false;
        if (b.image.isNull()) return false;
    }
    target.pPixels = b.image.bits();  // neither painted nor shared: no detach
    target.nRowBytes = b.image.bytesPerLine();
    target.nBuffer = static_cast<uint32_t>(index);
    target.bKept = b.bKept;
    m_nDrawing = index;
    return true;
}

bool CVideoArea::EndPresent(bool bShow) {
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nDrawing < 0) return false;
        m_buffers[m_nDrawing].bKept = bShow;
        if (bShow) {
            m_nReady = m_nDrawing;  // a ready one not yet painted is skipped
            queue = !m_bUpdateQueued;
            m_bUpdateQueued = true;
        }
        m_nDrawing = -1;
    }
    // One queued repaint at a time: a slow GUI thread skips pictures instead of piling them up.
    if (queue) QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    return bShow;
}

bool CVideoArea::Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) {
    if (pPixels == nullptr) return false;
    PresentTarget target;
    if (!BeginPresent(nWidth, nHeight, target)) return false;
    const size_t rowBytes = static_cast<size_t>(nWidth) * 4;
    for (int32_t y = 0; y < nHeight; ++y) {
        std::memcpy(target.pPixels + target.nRowBytes * y, pPixels + rowBytes * y, rowBytes);
    }
    const bool shown = EndPresent(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffers[target.nBuffer].bKept = false;  // not the renderer's own drawing
    return shown;
}

void CVideoArea::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < 3; ++i) {
            if (i != m_nDrawing) m_buffers[i] = Buffer{};
        }
        m_nFront = -1;
        m_nReady = -1;
    }
    update();
}

void CVideoArea::paintEvent(QPaintEvent*) {
    int front = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bUpdateQueued = false;
        if (m_nReady >= 0) {
            m_nFront = m_nReady;
            m_nReady = -1;
        }
        front = m_nFront;
    }
    QPainter painter(this);
    if (front < 0) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The renderer never draws into the front image, so it is painted without the lock. It has
    // the area's size in device pixels; just after a resize it may still have the old one: it
    // is then drawn centred, unscaled, on black, until the next picture fits.
    QImage& image = m_buffers[front].image;
    image.setDevicePixelRatio(devicePixelRatioF());
    const QSizeF size = image.deviceIndependentSize();
    const QPointF at((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (size != QSizeF(this->size())) painter.fillRect(rect(), Qt::black);
    painter.drawImage(at, image);
}

void CVideoArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void CVideoArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    StoreClientSize();
}

void CVideoArea::StoreClientSize() {
    const qreal ratio = devicePixelRatioF();
    m_nWidth.store(static_cast<int32_t>(std::lround(width() * ratio)));
    m_nHeight.store(static_cast<int32_t>(std::lround(height() * ratio)));
}
