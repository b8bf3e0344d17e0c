/*
 * Turns an I420 picture into a BGR bitmap and shows it in the bound window. Draw checks the input,
 * optionally rotates the planes, converts and presents, in that order. Until Init has bound a
 * window, Draw answers 0 and does nothing.
 */
#include "player/VideoRenderer.h"

#include <cstring>
#include <new>

#include "player/YuvToBgr.h"

CVideoRenderer::CVideoRenderer() : m_tables(new CColourTables) { m_tables->Build(); }

CVideoRenderer::~CVideoRenderer() = default;

int CVideoRenderer::Init(VideoWindow* pWindow, int32_t /*nWidth*/, int32_t /*nHeight*/) {
    if (pWindow == nullptr) return -1;
    m_pWindow = pWindow;
    m_tables->Build();
    return 0;
}

bool CVideoRenderer::Reserve(std::unique_ptr<uint8_t[]>& buf, size_t& capacity, size_t bytes) {
    if (bytes <= capacity) return true;
    // The old buffer is replaced only once the new one exists, so a failure leaves buffer and
    // capacity matching.
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes]);
    if (!grown) return false;
    buf = std::move(grown);
    capacity = bytes;
    return true;
}

int CVideoRenderer::Draw(bool bRotate, const uint8_t* pY, const uint8_t* pU, const uint8_t* pV,
                         int32_t nWidth, int32_t nHeight) {
    if (m_pWindow == nullptr || pY == nullptr || pU == nullptr || pV == nullptr) return 0;
    if (nWidth < 2 || nHeight < 2 || nWidth % 2 != 0 || nHeight % 2 != 0) return 0;
    const size_t lumaBytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight);
    // Even sides make each chroma plane exactly a quarter: 704 x 576 gives 405504 luma bytes and
    // 101376 per chroma plane.
    const size_t chromaBytes = lumaBytes / 4;

    int32_t w = nWidth;
    int32_t h = nHeight;
    if (bRotate) {
        if (!Reserve(m_turned, m_nTurnedCapacity, lumaBytes + 2 * chromaBytes)) return -1;
        uint8_t* y = m_turned.get();
        uint8_t* u = y + lumaBytes;
        uint8_t* v = u + chromaBytes;
        RotatePlaneCounterClockwise(pY, nWidth, nHeight, y);
        RotatePlaneCounterClockwise(pU, nWidth / 2, nHeight / 2, u);
        RotatePlaneCounterClockwise(pV, nWidth / 2, nHeight / 2, v);
        pY = y;
        pU = u;
        pV = v;
        // A quarter turn swaps the sides, 704 x 576 becoming 576 x 704, while the byte counts stay
        // valid.
        w = nHeight;
        h = nWidth;
    }

    // The bitmap is zeroed when its size changes, so a failed conversion never shows old bytes.
    if (w != m_nBitmapWidth || h != m_nBitmapHeight) {
        if (!Reserve(m_bgr, m_nBgrCapacity, lumaBytes * 3)) return -1;
        std::memset(m_bgr.get(), 0, lumaBytes * 3);
        // Recorded only after Reserve succeeds, so a failed allocation is tried again on the next
        // draw.
        m_nBitmapWidth = w;
        m_nBitmapHeight = h;
    }
    ConvertI420ToBgr(*m_tables, pY, pU, pV, w, h, m_bgr.get());

    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    m_pWindow->GetClientSize(clientWidth, clientHeight);
    // Tested after converting, so Bitmap() holds the new picture even when the client area is
    // empty.
    if (clientWidth <= 0 || clientHeight <= 0) return 0;
    return m_pWindow->Present(m_bgr.get(), w, h) ? 0 : -1;
}
