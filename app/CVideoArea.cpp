#include "app/CVideoArea.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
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

bool CVideoArea::Present(const uint8_t* pBgr, int32_t nWidth, int32_t nHeight) {
    if (pBgr == nullptr || nWidth <= 0 || nHeight <= 0) return false;
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_back.width() != nWidth || m_back.height() != nHeight) {
            m_back = QImage(nWidth, nHeight, QImage::Format_BGR888);
            if (m_back.isNull()) return false;
        }
        // Bottom-up rows in, top-down rows out.
        const size_t rowBytes = static_cast<size_t>(nWidth) * 3;
        bool content = false;
        for (int32_t y = 0; y < nHeight; ++y) {
            const uint8_t* src = pBgr + static_cast<size_t>(nHeight - 1 - y) * rowBytes;
            std::memcpy(m_back.scanLine(y), src, rowBytes);
            if (!content) {
                for (size_t i = 0; i < rowBytes; ++i) {
                    if (src[i] > 16) {
                        content = true;
                        break;
                    }
                }
            }
        }
        m_bContent = content;
        m_bFresh = true;
        ++m_nPictures;
        queue = !m_bUpdateQueued;
        m_bUpdateQueued = true;
    }
    // One queued repaint at a time: a slow GUI thread skips pictures instead of piling them up.
    if (queue) QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    return true;
}

int CVideoArea::PicturesPresented() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPictures;
}

bool CVideoArea::LastPictureHasContent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bContent;
}

QImage CVideoArea::LastPicture() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_bFresh ? m_back : m_front).copy();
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
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), m_front);
}

void CVideoArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void CVideoArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_nWidth.store(width());
    m_nHeight.store(height());
}
