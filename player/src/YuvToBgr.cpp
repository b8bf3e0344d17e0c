/*
 * Converts I420 pictures to 24- or 32-bit BGR and turns single planes by 90 degrees. Conversion
 * goes two rows at a time, since these share their chroma: a SIMD kernel, chosen once per
 * converter, does as many columns from the left as it can, and the lookup tables finish the row.
 * Without a kernel the tables do the whole width. The rotation likewise uses 16 x 16 tiles where
 * SSE2 is compiled in and single bytes for the rest.
 */
#include "player/YuvToBgr.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "YuvToBgrSimd.h"

namespace {

// One pixel in the layout's bytes.
template <int kBytesPerPixel>
inline void StorePixel(const CColourTables& t, uint8_t y, uint8_t u, uint8_t v, uint8_t* out) {
    t.Pixel(y, u, v, out);
    if constexpr (kBytesPerPixel == 4) out[3] = 255;
}

// Rows y0 (into out0) and y1 (into out1) sharing the chroma rows u, v; pixels [x, w). Four
// pixels of two rows at a time (the chroma terms looked up once per block), the rest one by one.
template <int kBytesPerPixel>
void RowPairTables(const CColourTables& t, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                   const uint8_t* v, int32_t x, int32_t w, uint8_t* out0, uint8_t* out1) {
    constexpr int kB = kBytesPerPixel;
    for (; x + 4 <= w; x += 4) {
        // Two neighbouring pixels share one chroma sample, so x has to be even on entry. Pixels x
        // and x + 1 use sample c, the next two c + 1.
        const int32_t c = x / 2;
        const int32_t r0 = t.VR[v[c]], g0 = t.UG[u[c]] + t.VG[v[c]], b0 = t.UB[u[c]];
        const int32_t r1 = t.VR[v[c + 1]], g1 = t.UG[u[c + 1]] + t.VG[v[c + 1]],
                      b1 = t.UB[u[c + 1]];
        const int32_t ya[4] = {t.Y[y0[x]], t.Y[y0[x + 1]], t.Y[y0[x + 2]], t.Y[y0[x + 3]]};
        const int32_t yb[4] = {t.Y[y1[x]], t.Y[y1[x + 1]], t.Y[y1[x + 2]], t.Y[y1[x + 3]]};
        uint8_t* p0 = out0 + static_cast<size_t>(x) * kB;
        uint8_t* p1 = out1 + static_cast<size_t>(x) * kB;
        for (int k = 0; k < 4; ++k) {
            const int32_t r = k < 2 ? r0 : r1, g = k < 2 ? g0 : g1, b = k < 2 ? b0 : b1;
            // The table values carry 16 fraction bits, removed by the shift. The green terms are
            // stored as positive amounts and therefore subtracted. A sum can leave 0..255, so each
            // passes through Clamp.
            p0[kB * k + 0] = t.Clamp((ya[k] + b) >> 16);
            p0[kB * k + 1] = t.Clamp((ya[k] - g) >> 16);
            p0[kB * k + 2] = t.Clamp((ya[k] + r) >> 16);
            p1[kB * k + 0] = t.Clamp((yb[k] + b) >> 16);
            p1[kB * k + 1] = t.Clamp((yb[k] - g) >> 16);
            p1[kB * k + 2] = t.Clamp((yb[k] + r) >> 16);
            if constexpr (kB == 4) {
                p0[kB * k + 3] = 255;
                p1[kB * k + 3] = 255;
            }
        }
    }
    // What a width that is not a multiple of 4 leaves: pixel by pixel.
    for (; x < w; ++x) {
        const int32_t c = x / 2;
        StorePixel<kB>(t, y0[x], u[c], v[c], out0 + static_cast<size_t>(x) * kB);
        StorePixel<kB>(t, y1[x], u[c], v[c], out1 + static_cast<size_t>(x) * kB);
    }
}

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the CPU data that the next call reads, which matters if this runs before the
    // program's constructors have done so.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The level is first lowered to what this CPU supports, so no kernel is returned that would hit an
// illegal instruction. A null result means that the tables do all the work.
CRowPairConverter::Kernel PickKernel(PixelLayout layout, SimdLevel level) {
    switch (SupportedSimdLevel(level)) {
#if defined(__x86_64__) || defined(__i386__)
        case SimdLevel::Avx2:
            return layout == PixelLayout::Bgr24 ? &ConvertRowPairAvx2Bgr24
                                                : &ConvertRowPairAvx2Bgrx32;
#endif
#if defined(__SSE2__)
        case SimdLevel::Sse2:
            return layout == PixelLayout::Bgr24 ? &ConvertRowPairSse2Bgr24
                                                : &ConvertRowPairSse2Bgrx32;
#endif
        default:
            return nullptr;
    }
}

#if defined(__SSE2__)
// Turns one 16 x 16 tile: a byte transpose in four rounds of unpacks (bytes, words, double
// words, quad words); transposed row c is source column c, and goes to the destination row
// that many rows above dstLast (rows of dstStride bytes).
void TurnTile16(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dstLast, int32_t dstStride) {
    __m128i r[16];
    __m128i s[16];
    for (int i = 0; i < 16; ++i) {
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * srcStride));
    }
    // Pairs neighbouring rows: s[2p] holds columns 0-7 of rows 2p and 2p + 1, and s[2p + 1] holds
    // columns 8-15.
    for (int p = 0; p < 8; ++p) {
        s[2 * p] = _mm_unpacklo_epi8(r[2 * p], r[2 * p + 1]);
        s[2 * p + 1] = _mm_unpackhi_epi8(r[2 * p], r[2 * p + 1]);
    }
    // Joins pairs into groups of four rows. Afterwards r[4q + k] holds columns 4k to 4k + 3 of
    // rows 4q to 4q + 3.
    for (int q = 0; q < 4; ++q) {
        for (int half = 0; half < 2; ++half) {
            const __m128i a = s[4 * q + half];
            const __m128i b = s[4 * q + 2 + half];
            r[4 * q + 2 * half] = _mm_unpacklo_epi16(a, b);
            r[4 * q + 2 * half + 1] = _mm_unpackhi_epi16(a, b);
        }
    }
    // Joins these into groups of eight rows. s[8g + k] now holds columns 2k and 2k + 1 of rows 8g
    // to 8g + 7.
    for (int g = 0; g < 2; ++g) {
        for (int m = 0; m < 4; ++m) {
            const __m128i a = r[8 * g + m];
            const __m128i b = r[8 * g + 4 + m];
            s[8 * g + 2 * m] = _mm_unpacklo_epi32(a, b);
            s[8 * g + 2 * m + 1] = _mm_unpackhi_epi32(a, b);
        }
    }
    // Joins the upper and lower eight rows into whole columns. For n = 3 these are columns 6 and
    // 7, stored 6 and 7 rows above dstLast.
    for (int n = 0; n < 8; ++n) {
        const __m128i col0 = _mm_unpacklo_epi64(s[n], s[8 + n]);
        const __m128i col1 = _mm_unpackhi_epi64(s[n], s[8 + n]);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dstLast - static_cast<ptrdiff_t>(2 * n) * dstStride), col0);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dstLast - static_cast<ptrdiff_t>(2 * n + 1) * dstStride),
            col1);
    }
}
#endif

}  // namespace

SimdLevel BestSimdLevel() {
    // Detected on the first call and kept; initialisation of a local static is thread-safe.
    static const SimdLevel best = [] {
        if (CpuHasAvx2()) return SimdLevel::Avx2;
#if defined(__SSE2__)
        return SimdLevel::Sse2;
#else
        return SimdLevel::None;
#endif
    }();
    return best;
}

SimdLevel SupportedSimdLevel(SimdLevel wanted) {
    // Relies on the enum values rising with the capability of the level.
    return static_cast<int>(wanted) <= static_cast<int>(BestSimdLevel()) ? wanted : BestSimdLevel();
}

const char* SimdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Avx2:
            return "avx2";
        case SimdLevel::Sse2:
            return "sse2";
        default:
            return "none";
    }
}

CRowPairConverter::CRowPairConverter(const CColourTables& tables, PixelLayout layout,
                                     SimdLevel level)
    : m_tables(tables), m_layout(layout), m_kernel(PickKernel(layout, level)) {}

void CRowPairConverter::Convert(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1) const {
    // The kernel returns how many columns it has written, and the tables go on from there. For w =
    // 38 the AVX2 kernel does 32; the tables then do 32-35 as a block and 36 and 37 singly.
    const int32_t done = m_kernel != nullptr ? m_kernel(y0, y1, u, v, w, out0, out1) : 0;
    if (m_layout == PixelLayout::Bgr24) {
        RowPairTables<3>(m_tables, y0, y1, u, v, done, w, out0, out1);
    } else {
        RowPairTables<4>(m_tables, y0, y1, u, v, done, w, out0, out1);
    }
}

void ConvertI420(const CColourTables& tables, const I420View& src, const PixelView& dst,
                 SimdLevel level) {
    const CRowPairConverter converter(tables, dst.layout, level);
    // Each pass takes two luma rows and one chroma row. A height of 5 gives rows 0-1, 2-3 and then
    // 4 alone, with chroma rows 0, 1 and 2.
    for (int32_t row = 0; row < src.nHeight; row += 2) {
        const uint8_t* y0 = src.pY + row * src.nStrideY;
        const uint8_t* u = src.pU + (row / 2) * src.nStrideUV;
        const uint8_t* v = src.pV + (row / 2) * src.nStrideUV;
        uint8_t* out0 = dst.pTopRow + row * dst.nStride;
        // An odd last row is converted on its own (as a pair with itself).
        const bool pair = row + 1 < src.nHeight;
        converter.Convert(y0, pair ? y0 + src.nStrideY : y0, u, v, src.nWidth, out0,
                          pair ? out0 + dst.nStride : out0);
    }
}

namespace {

void ConvertPackedBottomUp(const CColourTables& tables, const uint8_t* pY, const uint8_t* pU,
                           const uint8_t* pV, int32_t w, int32_t h, uint8_t* pBgr,
                           SimdLevel level) {
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * 3;
    // The planes are packed without padding. Chroma rows round up, so a width of 5 has 3 samples.
    const I420View src{pY, pU, pV, w, h, w, (w + 1) / 2};
    // The top picture row goes to the last row of the buffer and the negative stride walks back to
    // its start, which gives a bottom-up image.
    const PixelView dst{pBgr + (h - 1) * rowBytes, -rowBytes, PixelLayout::Bgr24};
    ConvertI420(tables, src, dst, level);
}

}  // namespace

void ConvertI420ToBgrTables(const CColourTables& tables, const uint8_t* pY, const uint8_t* pU,
                            const uint8_t* pV, int32_t w, int32_t h, uint8_t* pBgr) {
    // Level None selects no kernel, so every pixel comes from the tables.
    ConvertPackedBottomUp(tables, pY, pU, pV, w, h, pBgr, SimdLevel::None);
}

// dst becomes h bytes wide and w rows high, without padding, and must not overlap src. With w = 3
// and h = 2, the byte at row 1, column 0 lands in row 2, column 1, which is index 5.
void RotatePlaneCounterClockwise(const uint8_t* src, int32_t w, int32_t h, ptrdiff_t srcStride,
                                 uint8_t* dst) {
    // Source column j becomes destination row w - 1 - j.
    int32_t w16 = 0;
    int32_t h16 = 0;
#if defined(__SSE2__)
    // Without SSE2 both limits stay 0 and the first loop below turns the whole plane. For 40 x 20
    // they are 32 and 16: two tiles, then columns 32-39 in all 20 rows, then rows 16-19 of columns
    // 0-31.
    w16 = w / 16 * 16;
    h16 = h / 16 * 16;
    for (int32_t i0 = 0; i0 < h16; i0 += 16) {
        for (int32_t j0 = 0; j0 < w16; j0 += 16) {
            // The tile's leftmost column lands lowest, so its destination row is passed as dstLast
            // and the other 15 go above it.
            TurnTile16(src + i0 * srcStride + j0, srcStride,
                       dst + static_cast<size_t>(w - 1 - j0) * h + i0, h);
        }
    }
#endif
    // What the tiles leave: the right-hand columns (all rows), then the bottom rows.
    auto turnOne = [&](int32_t i, int32_t j) {
        dst[static_cast<size_t>(w - 1 - j) * h + i] = src[i * srcStride + j];
    };
    for (int32_t j = w16; j < w; ++j) {
        for (int32_t i = 0; i < h; ++i) turnOne(i, j);
    }
    for (int32_t j = 0; j < w16; ++j) {
        for (int32_t i = h16; i < h; ++i) turnOne(i, j);
    }
}
