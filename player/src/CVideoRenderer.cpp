/*
 * Draws decoded I420 pictures into a window as 24-bit or 32-bit BGR, black outside the rectangle
 * the picture occupies. Draw checks the picture and window size, turns the picture when needed,
 * then takes one of two paths: straight into a buffer the window lends between BeginPresent and
 * EndPresent, or into m_image, which is handed to Present whole. Both paths convert through
 * ConvertInto and remember the layout last painted, so black is repainted only when that record no
 * longer holds. Init must supply the window first; until then Draw answers 0 without drawing.
 */
#include "player/CVideoRenderer.h"

#include <cstring>
#include <new>

CVideoRenderer::CVideoRenderer()
    : m_tables(new CColourTables), m_turn(TurnSettingFromSettings()), m_simd(BestSimdLevel()) {
    m_tables->Build();
}

CVideoRenderer::~CVideoRenderer() = default;

int CVideoRenderer::Init(VideoWindow* pWindow, int32_t /*nWidth*/, int32_t /*nHeight*/) {
    if (pWindow == nullptr) return -1;
    m_pWindow = pWindow;
    m_tables->Build();
    return 0;
}

// Growing drops the old contents, so callers must refill the buffer. When memory runs out, the old
// buffer and its capacity stay as they were.
bool CVideoRenderer::Reserve(std::unique_ptr<uint8_t[]>& buf, size_t& capacity, size_t bytes) {
    if (bytes <= capacity) return true;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes]);
    if (!grown) return false;
    buf = std::move(grown);
    capacity = bytes;
    return true;
}

// Fills nWidth pixels of each row and leaves any padding after them alone. The 32-bit format needs
// its top byte at 255, so a plain zero fill serves only the 24-bit one.
void CVideoRenderer::FillBlack(uint8_t* pPixels, ptrdiff_t nRowBytes, const ImageLayout& layout) {
    const bool wide = layout.format == PresentFormat::Bgrx32TopDown;
    const size_t row = static_cast<size_t>(layout.nWidth) * (wide ? 4 : 3);
    for (int32_t y = 0; y < layout.nHeight; ++y) {
        uint8_t* p = pPixels + nRowBytes * y;
        if (wide) {
            const uint32_t black = 0xFF000000u;
            for (int32_t x = 0; x < layout.nWidth; ++x) std::memcpy(p + 4 * x, &black, 4);
        } else {
            std::memset(p, 0, row);
        }
    }
}

// Makes m_image ready for a layout. The fields describing the image change only after the fill, so
// a failed Reserve leaves them true of the old image and the early return stays valid.
bool CVideoRenderer::PrepareImage(int32_t tw, int32_t th, PresentFormat format,
                                  const TargetRect& rect) {
    if (tw == m_nImageWidth && th == m_nImageHeight && format == m_format && rect == m_rect) {
        return true;  // the bars are still black from the last time
    }
    const size_t pixels = static_cast<size_t>(tw) * static_cast<size_t>(th);
    const bool wide = format == PresentFormat::Bgrx32TopDown;
    if (!Reserve(m_image, m_nImageCapacity, pixels * (wide ? 4 : 3))) return false;
    const ImageLayout layout{tw, th, format, rect};
    FillBlack(m_image.get(), static_cast<ptrdiff_t>(tw) * (wide ? 4 : 3), layout);
    m_nImageWidth = tw;
    m_nImageHeight = th;
    m_format = format;
    m_rect = rect;
    return true;
}

// Writes the picture into layout.rect, scaling only when the sizes differ. Answers -1 when the
// scaler cannot be prepared.
int CVideoRenderer::ConvertInto(const I420View& src, uint8_t* pPixels, ptrdiff_t nRowBytes,
                                const ImageLayout& layout) {
    const TargetRect& rect = layout.rect;
    const bool wide = layout.format == PresentFormat::Bgrx32TopDown;
    const int bpp = wide ? 4 : 3;
    PixelView dst;
    dst.layout = wide ? PixelLayout::Bgrx32 : PixelLayout::Bgr24;
    if (wide) {
        dst.pTopRow = pPixels + rect.y * nRowBytes + rect.x * bpp;
        dst.nStride = nRowBytes;
    } else {
        // Bottom-up: the rectangle's top row is the image's row th - 1 - y from the buffer start.
        dst.pTopRow = pPixels + (layout.nHeight - 1 - rect.y) * nRowBytes + rect.x * bpp;
        dst.nStride = -nRowBytes;
    }
    if (rect.nWidth == src.nWidth && rect.nHeight == src.nHeight) {
        ConvertI420(*m_tables, src, dst, m_simd);
        return 0;
    }
    if (!m_scaler.Prepare(src.nWidth, src.nHeight, rect.nWidth, rect.nHeight)) return -1;
    m_scaler.Convert(CRowPairConverter(*m_tables, dst.layout, m_simd), src, dst, m_simd);
    return 0;
}

// Answers 0 both for a picture drawn and for one skipped as unusable, so 0 does not prove that
// something was shown; -1 means that memory, scaling or presenting failed.
int CVideoRenderer::Draw(const DecodedPicture& picture, bool bFullScreen) {
    if (m_pWindow == nullptr || picture.pY == nullptr || picture.pU == nullptr ||
        picture.pV == nullptr) {
        return 0;
    }
    int32_t w = picture.nWidth;
    const int32_t h = picture.nHeight;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide ||
        static_cast<int64_t>(w) * h > kMaxPictureArea) {
        return 0;
    }
    // A stride of 0 means tightly packed rows, with chroma rounded up: width 5 has 3 chroma
    // samples. A shorter or negative stride is refused, since rows would overlap or be read
    // backwards.
    const int32_t strideY = picture.nStrideY != 0 ? picture.nStrideY : w;
    const int32_t strideUV = picture.nStrideUV != 0 ? picture.nStrideUV : (w + 1) / 2;
    if (strideY < w || strideUV < (w + 1) / 2) return 0;

    int32_t tw = 0;
    int32_t th = 0;
    m_pWindow->GetClientSize(tw, th);
    if (tw <= 0 || th <= 0 || tw > kMaxSide || th > kMaxSide) return 0;

    I420View src{picture.pY, picture.pU, picture.pV, w, h, strideY, strideUV};
    // The width test keeps a one-pixel-wide picture from being rounded down to 0 below.
    const bool turn = ShouldTurn(m_turn, bFullScreen, tw, th, w, h) && w >= 2;
    if (turn) {
        // An odd width would put the turned picture's 2 x 2 blocks across two chroma samples:
        // its last column is left out instead.
        w &= ~1;
        // All three planes share one block. For 1920 x 1080 that is 2073600 luma bytes and twice
        // 518400 chroma bytes, 3110400 in all.
        const size_t lumaBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
        const int32_t cw = w / 2, ch = (h + 1) / 2;
        const size_t chromaBytes = static_cast<size_t>(cw) * static_cast<size_t>(ch);
        if (!Reserve(m_turned, m_nTurnedCapacity, lumaBytes + 2 * chromaBytes)) return -1;
        uint8_t* y = m_turned.get();
        uint8_t* u = y + lumaBytes;
        uint8_t* v = u + chromaBytes;
        RotatePlaneCounterClockwise(picture.pY, w, h, strideY, y);
        RotatePlaneCounterClockwise(picture.pU, cw, ch, strideUV, u);
        RotatePlaneCounterClockwise(picture.pV, cw, ch, strideUV, v);
        src = I420View{y, u, v, h, w, h, ch};
    }
    m_bTurned = turn;

    const PresentFormat format = m_pWindow->Format();
    const TargetRect rect = FitPicture(src.nWidth, src.nHeight, tw, th);
    const ImageLayout layout{tw, th, format, rect};
    m_drawnRect = rect;
    const int bpp = format == PresentFormat::Bgrx32TopDown ? 4 : 3;

    PresentTarget target;
    // A false answer is no failure: the window lends no buffer now, and the picture goes through
    // m_image below.
    if (m_pWindow->BeginPresent(tw, th, target)) {
        // Straight into the window's own buffer: its bars are painted only when what the buffer
        // last held differs.
        const bool usable = target.pPixels != nullptr && target.nBuffer < kMaxPresentBuffers &&
                            target.nRowBytes >= static_cast<ptrdiff_t>(tw) * bpp;
        if (!usable) {
            m_pWindow->EndPresent(false);
            return -1;
        }
        // The index was checked against kMaxPresentBuffers above. The record alone is not enough:
        // bKept false means the buffer's old pixels, bars included, cannot be relied on.
        ImageLayout& held = m_windowBuffers[target.nBuffer];
        if (!target.bKept || !(held == layout)) {
            FillBlack(target.pPixels, target.nRowBytes, layout);
            held = layout;
        }
        const int converted = ConvertInto(src, target.pPixels, target.nRowBytes, layout);
        if (converted != 0) held = ImageLayout{};  // half drawn: painted afresh next time
        m_pWindow->SetTurned(turn);
        // EndPresent stands first in the condition so that the buffer is given back even when the
        // conversion failed.
        return m_pWindow->EndPresent(converted == 0) && converted == 0 ? 0 : -1;
    }

    if (!PrepareImage(tw, th, format, rect)) return -1;
    if (ConvertInto(src, m_image.get(), static_cast<ptrdiff_t>(tw) * bpp, layout) != 0) return -1;
    m_pWindow->SetTurned(turn);
    return m_pWindow->Present(m_image.get(), tw, th) ? 0 : -1;
}
