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

bool CVideoArea::Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) {
    if (pPixels == nullptr || nWidth <= 0 || nHeight <= 0) return false;
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_back.width() != nWidth || m_back.height() != nHeight) {
            m_back = QImage(nWidth, nHeight, QImage::Format_RGB32);
            if (m_back.isNull()) return false;
        }
        // 32-bit rows have no padding, so the image is one block of the renderer's layout.
        const size_t rowBytes = static_cast<size_t>(nWidth) * 4;
        if (static_cast<size_t>(m_back.bytesPerLine()) == rowBytes) {
            std::memcpy(m_back.bits(), pPixels, rowBytes * static_cast<size_t>(nHeight));
        } else {
            for (int32_t y = 0; y < nHeight; ++y) {
                std::memcpy(m_back.scanLine(y), pPixels + static_cast<size_t>(y) * rowBytes,
                            rowBytes);
            }
        }
        m_bFresh = true;
        queue = !m_bUpdateQueued;
        m_bUpdateQueued = true;
    }
    // One queued repaint at a time: a slow GUI thread skips pictures instead of piling them up.
    if (queue) QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    return true;
}

void CVideoArea::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_back = QImage();
        m_bFresh = false;
    }
    m_front = QImage();
    update();
}

void CVideoArea::paintEvent(QPaintEvent*) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bUpdateQueued = false;
        if (m_bFresh) {
            m_front.swap(m_back);
            m_bFresh = false;
        }
    }
    QPainter painter(this);
    if (m_front.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The image has the area's size in device pixels. Just after a resize it may still have the
    // old one: it is then drawn centred, unscaled, on black, until the next picture fits.
    m_front.setDevicePixelRatio(devicePixelRatioF());
    const QSizeF size = m_front.deviceIndependentSize();
    const QPointF at((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (size != QSizeF(this->size())) painter.fillRect(rect(), Qt::black);
    painter.drawImage(at, m_front);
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
