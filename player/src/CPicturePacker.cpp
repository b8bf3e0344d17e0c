/*
 * Turns a picture with row padding or scattered planes into one contiguous Y, U, V block. An
 * already packed picture is returned without copying and still points at the caller's memory; a
 * copied one points into m_data, which the next copying Pack overwrites or replaces.
 */
#include "player/CPicturePacker.h"

#include <cstring>
#include <new>

namespace {

void CopyRows(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t w, int32_t h) {
    for (int32_t row = 0; row < h; ++row) {
        // The offset is signed, so a negative stride walks backwards through memory: stride -64
        // puts row 2 at src - 128.
        std::memcpy(dst + static_cast<size_t>(row) * w, src + static_cast<ptrdiff_t>(row) * stride,
                    static_cast<size_t>(w));
    }
}

}  // namespace

DecodedPicture CPicturePacker::Pack(const DecodedPicture& p) {
    const int32_t cw = (p.nWidth + 1) / 2;
    const int32_t ch = (p.nHeight + 1) / 2;
    const bool packed = p.StrideY() == p.nWidth && p.StrideUV() == cw &&
                        p.pU == p.pY + static_cast<size_t>(p.nWidth) * p.nHeight &&
                        p.pV == p.pU + static_cast<size_t>(cw) * ch;
    if (packed || p.pY == nullptr || p.nWidth <= 0 || p.nHeight <= 0) {
        DecodedPicture same = p;
        same.nStrideY = 0;
        same.nStrideUV = 0;
        return packed ? same : p;
    }
    const size_t luma = static_cast<size_t>(p.nWidth) * p.nHeight;
    const size_t chroma = static_cast<size_t>(cw) * ch;
    // Odd sizes round the chroma up: 5 x 3 needs 15 + 2 * 6 = 27 bytes.
    const size_t need = luma + 2 * chroma;
    if (need > m_nCapacity) {
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[need]);
        if (!grown) return DecodedPicture{};
        m_data = std::move(grown);
        m_nCapacity = need;
    }
    uint8_t* y = m_data.get();
    CopyRows(y, p.pY, p.StrideY(), p.nWidth, p.nHeight);
    CopyRows(y + luma, p.pU, p.StrideUV(), cw, ch);
    CopyRows(y + luma + chroma, p.pV, p.StrideUV(), cw, ch);
    DecodedPicture out;
    out.pY = y;
    out.pU = y + luma;
    out.pV = y + luma + chroma;
    out.nWidth = p.nWidth;
    out.nHeight = p.nHeight;
    return out;
}
