/*
 * Scales an I420 picture with bilinear weights and converts it to pixels, two output rows at a
 * time. Prepare works out for each output position which two source samples it blends and with
 * what weight, and sizes the scratch rows; it has to succeed before Convert is called. Convert
 * blends source rows vertically at source width, resamples the result horizontally and hands two
 * luma rows with their shared chroma rows to the row-pair converter. Convert is const but writes
 * the scratch rows, so one object cannot run two conversions at the same time.
 */
#include "player/CScaledConverter.h"

#include <algorithm>
#include <new>

#include "ScaledConverterSimd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// (a * (256 - f) + b * f + 128) >> 8 for n bytes; 0 < f < 256.
void BlendRows(const uint8_t* a, const uint8_t* b, int32_t f, int32_t n, uint8_t* out) {
    // Shared by both loops: the vector loop takes whole groups of 16 and the scalar loop the rest,
    // so 20 bytes split into 16 and 4.
    int32_t i = 0;
#if defined(__SSE2__)
    // Both products fit 16 bits unsigned: their sum is at most 255 * 256 + 128.
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(256 - f));
    const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(f));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // The sum can reach 65408, beyond the signed range, so the shift has to be the logical
        // one; an arithmetic shift would turn bright samples negative.
        auto blend = [&](__m128i x, __m128i y) {
            return _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, wa), _mm_mullo_epi16(y, wb)), half),
                8);
        };
        const __m128i lo = blend(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i hi = blend(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        // The results are at most 255, so the saturating pack changes no value, and it puts the
        // two halves back in byte order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Same rounding as the vector loop. With a = 100, b = 200 and f = 64 the sum is 32128, which
    // gives 125.
    for (; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] * (256 - f) + b[i] * f + 128) >> 8);
}

}  // namespace

// Fills one tap per output sample: the two source indices and the weight f of the second, in
// 1/256. From 4 samples to 8, output 1 gets num 1024 and pos 64, so it blends samples 0 and 1 with
// f = 64. Output 7 lands past the last centre and takes sample 3 alone. With equal sizes each tap
// is its own index with f = 0.
void CScaledConverter::MakeTaps(int32_t nSource, int32_t nTarget, std::vector<Tap>& taps) {
    taps.resize(static_cast<size_t>(nTarget));
    for (int32_t o = 0; o < nTarget; ++o) {
        // The centre of output sample o in source samples, (o + 0.5) * S / T - 0.5, in 1/256,
        // rounded to the nearest; positions before the first centre take the first sample.
        const int64_t num =
            (2 * static_cast<int64_t>(o) + 1) * nSource * 256 - static_cast<int64_t>(nTarget) * 256;
        // The divisor is 2 * nTarget, so adding nTarget rounds to the nearest. The test for num <=
        // 0 keeps negative positions out of the shift and mask below.
        const int64_t pos = num <= 0 ? 0 : (num + nTarget) / (2 * static_cast<int64_t>(nTarget));
        Tap t;
        t.i0 = static_cast<int32_t>(pos >> 8);
        t.f = static_cast<int32_t>(pos & 255);
        if (t.i0 >= nSource - 1) {
            t.i0 = nSource - 1;
            t.f = 0;
        }
        // Stays inside the source even when it is a single sample wide.
        t.i1 = std::min(t.i0 + 1, nSource - 1);
        taps[static_cast<size_t>(o)] = t;
    }
}

// Prepares blocks of eight outputs that each read one 16-byte window of the row. The tables come
// in two layouts: interleaved pairs for ResampleRowSsse3, and separate first and second samples
// for ResampleRowAvx2.
void CScaledConverter::Axis::Make(int32_t nSource, int32_t nTarget) {
    MakeTaps(nSource, nTarget, taps);
    const size_t blocks = taps.size() / 8;
    base.resize(blocks);
    masks.resize(blocks * 16);
    weights.resize(blocks * 16);
    firstMasks.resize(blocks * 16);
    secondMasks.resize(blocks * 16);
    secondWeights.resize(blocks * 8);
    nBlocks = 0;
    for (size_t k = 0; k < blocks; ++k) {
        const Tap* t = &taps[8 * k];
        // The last blocks of a row read the row's last 16 bytes, so that only the outputs past
        // the last whole block are left to the scalar loop. The first indices never decrease:
        // once a block does not fit, none after it does.
        const int32_t first = std::min(t[0].i0, nSource - 16);
        // t[7].i1 is the highest index of the block. In a wide row at half size the first block
        // spans samples 0 to 15 and just fits; at a third it spans 1 to 23 and does not. A row
        // shorter than 16 samples makes first negative, and its outputs are left to the scalar
        // loop.
        if (first < 0 || t[7].i1 - first >= 16) break;
        base[k] = first;
        for (int j = 0; j < 8; ++j) {
            masks[16 * k + 2 * j] = static_cast<uint8_t>(t[j].i0 - first);
            masks[16 * k + 2 * j + 1] = static_cast<uint8_t>(t[j].i1 - first);
            // 256 occurs when f is 0, which is why the weights are 16 bits wide.
            weights[16 * k + 2 * j] = static_cast<int16_t>(256 - t[j].f);
            weights[16 * k + 2 * j + 1] = static_cast<int16_t>(t[j].f);
            // 0x80 zeroes the high byte of each 16-bit lane.
            firstMasks[16 * k + 2 * j] = static_cast<uint8_t>(t[j].i0 - first);
            firstMasks[16 * k + 2 * j + 1] = 0x80;
            secondMasks[16 * k + 2 * j] = static_cast<uint8_t>(t[j].i1 - first);
            secondMasks[16 * k + 2 * j + 1] = 0x80;
            secondWeights[8 * k + j] = static_cast<int16_t>(t[j].f);
        }
        nBlocks = static_cast<int32_t>(k + 1);
    }
}

// Cheap to call again with unchanged sizes. Returns false for a size that is not positive or when
// memory runs out.
bool CScaledConverter::Prepare(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                               int32_t dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return false;
    if (srcWidth == m_nSrcWidth && srcHeight == m_nSrcHeight && dstWidth == m_nDstWidth &&
        dstHeight == m_nDstHeight) {
        return true;
    }
    // Cleared before the tables change: after a failed allocation the next call with the same
    // sizes must rebuild them instead of returning early.
    m_nSrcWidth = m_nSrcHeight = m_nDstWidth = m_nDstHeight = 0;
    try {
        m_lumaX.Make(srcWidth, dstWidth);
        MakeTaps(srcHeight, dstHeight, m_lumaY);
        // Chroma sizes round up, so a width of 5 has 3 chroma samples.
        m_chromaX.Make((srcWidth + 1) / 2, (dstWidth + 1) / 2);
        MakeTaps((srcHeight + 1) / 2, (dstHeight + 1) / 2, m_chromaY);
        m_blend.resize(static_cast<size_t>(srcWidth) * 2 +
                       static_cast<size_t>((srcWidth + 1) / 2) * 2);
        // Two luma rows and two chroma rows: for width 5 the chroma rows take 3 + 3 bytes, for
        // width 4 one byte is spare.
        m_scaled.resize(static_cast<size_t>(dstWidth) * 2 + static_cast<size_t>(dstWidth + 1));
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nSrcWidth = srcWidth;
    m_nSrcHeight = srcHeight;
    m_nDstWidth = dstWidth;
    m_nDstHeight = dstHeight;
    return true;
}

// Returns either a row of the plane itself or blendRow, so the result is for reading only.
const uint8_t* CScaledConverter::VerticalRow(const uint8_t* plane, ptrdiff_t stride, int32_t width,
                                             const Tap& tap, bool avx2, uint8_t* blendRow) {
    const uint8_t* a = plane + tap.i0 * stride;
    // Saves the copy, and is also required: BlendRows takes only weights above 0.
    if (tap.f == 0) return a;
#if defined(__x86_64__) || defined(__i386__)
    if (avx2) {
        BlendRowsAvx2(a, plane + tap.i1 * stride, tap.f, width, blendRow);
        return blendRow;
    }
#else
    (void)avx2;
#endif
    BlendRows(a, plane + tap.i1 * stride, tap.f, width, blendRow);
    return blendRow;
}

const uint8_t* CScaledConverter::HorizontalRow(const uint8_t* row, const Axis& axis, bool identity,
                                               bool vector, bool avx2, uint8_t* out) {
    if (identity) return row;
    const size_t n = axis.taps.size();
    const Tap* t = axis.taps.data();
    size_t o = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (avx2 && axis.nBlocks > 1) {
        // The AVX2 routine takes blocks in pairs. With 5 blocks it does the first 4, the SSSE3
        // routine writes the fifth at out + 32, and the scalar loop starts at output 40.
        const int32_t pairs = axis.nBlocks / 2;
        ResampleRowAvx2(row, axis.base.data(), axis.firstMasks.data(), axis.secondMasks.data(),
                        axis.secondWeights.data(), pairs, out);
        if (axis.nBlocks % 2 != 0) {
            const size_t k = static_cast<size_t>(axis.nBlocks) - 1;
            ResampleRowSsse3(row, axis.base.data() + k, axis.masks.data() + 16 * k,
                             axis.weights.data() + 16 * k, 1, out + 8 * k);
        }
        o = static_cast<size_t>(axis.nBlocks) * 8;
    } else if (vector && axis.nBlocks > 0) {
        ResampleRowSsse3(row, axis.base.data(), axis.masks.data(), axis.weights.data(),
                         axis.nBlocks, out);
        o = static_cast<size_t>(axis.nBlocks) * 8;
    }
#else
    (void)vector;
    (void)avx2;
#endif
    // Does the outputs past the last block, or the whole row when no vector routine ran.
    for (; o < n; ++o) {
        out[o] = static_cast<uint8_t>(
            (row[t[o].i0] * (256 - t[o].f) + row[t[o].i1] * t[o].f + 128) >> 8);
    }
    return out;
}

// src must have the size given to Prepare, since the taps index its rows and columns unchecked.
void CScaledConverter::Convert(const CRowPairConverter& converter, const I420View& src,
                               const PixelView& dst, SimdLevel level) const {
    // The shuffle resampler goes with the vector conversion loops; the table level stays
    // scalar throughout.
    static const bool ssse3 = CpuHasSsse3();
    const bool vector = ssse3 && SupportedSimdLevel(level) != SimdLevel::None;
    const bool avx2 = SupportedSimdLevel(level) == SimdLevel::Avx2;
    const int32_t sw = m_nSrcWidth, dw = m_nDstWidth, dh = m_nDstHeight;
    const int32_t scw = (sw + 1) / 2;
    const bool sameWidth = sw == dw;
    // Each plane has its own scratch row, because all four rows must stay intact until the
    // converter has read them.
    uint8_t* blendY0 = m_blend.data();
    uint8_t* blendY1 = blendY0 + sw;
    uint8_t* blendU = blendY1 + sw;
    uint8_t* blendV = blendU + scw;
    uint8_t* rowY0 = m_scaled.data();
    uint8_t* rowY1 = rowY0 + dw;
    uint8_t* rowU = rowY1 + dw;
    uint8_t* rowV = rowU + (dw + 1) / 2;
    for (int32_t row = 0; row < dh; row += 2) {
        const Tap& cy = m_chromaY[static_cast<size_t>(row / 2)];
        const uint8_t* u = HorizontalRow(VerticalRow(src.pU, src.nStrideUV, scw, cy, avx2, blendU),
                                         m_chromaX, sameWidth, vector, avx2, rowU);
        const uint8_t* v = HorizontalRow(VerticalRow(src.pV, src.nStrideUV, scw, cy, avx2, blendV),
                                         m_chromaX, sameWidth, vector, avx2, rowV);
        const uint8_t* y0 = HorizontalRow(
            VerticalRow(src.pY, src.nStrideY, sw, m_lumaY[static_cast<size_t>(row)], avx2, blendY0),
            m_lumaX, sameWidth, vector, avx2, rowY0);
        uint8_t* out0 = dst.pTopRow + row * dst.nStride;
        // With an odd height the last row has no partner: it is passed as both rows and both
        // outputs, so nothing is written below the picture.
        const bool pair = row + 1 < dh;
        const uint8_t* y1 =
            pair ? HorizontalRow(VerticalRow(src.pY, src.nStrideY, sw,
                                             m_lumaY[static_cast<size_t>(row + 1)], avx2, blendY1),
                                 m_lumaX, sameWidth, vector, avx2, rowY1)
                 : y0;
        converter.Convert(y0, y1, u, v, dw, out0, pair ? out0 + dst.nStride : out0);
    }
}
