/*
 * Converts two rows of an I420 picture to BGR, 16 pixels per step, by computing the colour terms
 * arithmetically in 32-bit lanes instead of looking them up. For each step the chroma terms are
 * worked out once and doubled to pixel width, then combined with the luma terms of the upper and
 * the lower row in turn. The sums are shifted, clamped to bytes and interleaved into the output.
 * Pixels that do not fill a step are left to the caller, which learns from the return value where
 * to go on.
 */
#include "player/YuvToBgrSimd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>

namespace {

// Enables AVX2 for one function at a time, so the rest of the program can be built for processors
// without it. Each helper that uses these intrinsics needs the attribute too.
#define LV_AVX2 __attribute__((target("avx2")))

// 16 int32 values (pixels 0-7 in lo, 8-15 in hi) to 16 bytes in pixel order, clamped to 0..255
// by the saturating packs, which is what the clamp table does over its range.
LV_AVX2 inline __m128i PackClamp(__m256i lo, __m256i hi) {
    // The pack works within 128-bit halves and leaves pixels 0-3, 8-11, 4-7, 12-15; 0xD8 swaps the
    // middle two quarters back into pixel order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Interleaves 16 blue, green and red bytes into 48 bytes B G R B G R ...
LV_AVX2 inline void StoreBgr(uint8_t* out, __m128i b, __m128i g, __m128i r) {
    // Output byte k takes colour k % 3 of pixel k / 3. An index of -1 yields zero, so the three
    // shuffled colours can be merged with OR. Pixel 5 straddles the first two stores: its blue is
    // byte 15, its green and red are bytes 16 and 17.
    const __m128i b0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i r0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i r1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i b2 =
        _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 =
        _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i r2 =
        _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    const __m128i o0 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b0), _mm_shuffle_epi8(g, g0)),
                                    _mm_shuffle_epi8(r, r0));
    const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b1), _mm_shuffle_epi8(g, g1)),
                                    _mm_shuffle_epi8(r, r1));
    const __m128i o2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(g, g2)),
                                    _mm_shuffle_epi8(r, r2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), o2);
}

// The luma terms of 16 pixels, as the Y table holds them.
LV_AVX2 inline void LumaTerms(const uint8_t* y, __m256i mul, __m256i off, __m256i& lo,
                              __m256i& hi) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    // The same mul * i - off as the table entries: y = 16 gives 0, and y = 235 gives 16711671,
    // which is 254 after the shift by 16.
    lo = _mm256_sub_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), mul), off);
    hi = _mm256_sub_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), mul),
                          off);
}

// Terms are added at full precision and shifted only afterwards; shifting each one first could
// change the result by one. The arithmetic shift keeps negative sums negative, so that they clamp
// to 0.
LV_AVX2 inline void ConvertRow(const __m256i (&yt)[2], const __m256i (&vr)[2],
                               const __m256i (&g)[2], const __m256i (&ub)[2], uint8_t* out) {
    const __m128i r = PackClamp(_mm256_srai_epi32(_mm256_add_epi32(yt[0], vr[0]), 16),
                                _mm256_srai_epi32(_mm256_add_epi32(yt[1], vr[1]), 16));
    const __m128i gr = PackClamp(_mm256_srai_epi32(_mm256_sub_epi32(yt[0], g[0]), 16),
                                 _mm256_srai_epi32(_mm256_sub_epi32(yt[1], g[1]), 16));
    const __m128i b = PackClamp(_mm256_srai_epi32(_mm256_add_epi32(yt[0], ub[0]), 16),
                                _mm256_srai_epi32(_mm256_add_epi32(yt[1], ub[1]), 16));
    StoreBgr(out, b, gr, r);
}

}  // namespace

// Returns the number of pixels done in both rows, a multiple of 16: w = 40 gives 32, and w below
// 16 gives 0 with nothing written. Call it only on a processor that has AVX2.
LV_AVX2 int32_t ConvertRowPairAvx2(const CColourTables& /*tables*/, const uint8_t* y0,
                                   const uint8_t* y1, const uint8_t* u, const uint8_t* v, int32_t w,
                                   uint8_t* out0, uint8_t* out1) {
    using namespace colour;
    const __m256i yMul = _mm256_set1_epi32(kYMul), yOff = _mm256_set1_epi32(kYOff);
    const __m256i vrMul = _mm256_set1_epi32(kVRMul), vrOff = _mm256_set1_epi32(kVROff);
    const __m256i ubMul = _mm256_set1_epi32(kUBMul), ubOff = _mm256_set1_epi32(kUBOff);
    const __m256i ugMul = _mm256_set1_epi32(kUGMul), vgMul = _mm256_set1_epi32(kVGMul);
    // Green subtracts both chroma terms, so their offsets can be folded into one.
    const __m256i gOff = _mm256_set1_epi32(kUGOff + kVGOff);
    // Each chroma term serves two neighbouring pixels.
    const __m256i dupLo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    // For pixels 8-15: pixel 11, for example, takes chroma sample 5.
    const __m256i dupHi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);

    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const size_t c = static_cast<size_t>(x) / 2;
        // Loads just 8 chroma bytes, the share of 16 pixels, so the read stays within a plane row
        // of w / 2 bytes.
        const __m256i uu =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + c)));
        const __m256i vv =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c)));
        const __m256i vr8 = _mm256_sub_epi32(_mm256_mullo_epi32(vv, vrMul), vrOff);
        const __m256i ub8 = _mm256_sub_epi32(_mm256_mullo_epi32(uu, ubMul), ubOff);
        const __m256i g8 = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(uu, ugMul), _mm256_mullo_epi32(vv, vgMul)), gOff);
        const __m256i vr[2] = {_mm256_permutevar8x32_epi32(vr8, dupLo),
                               _mm256_permutevar8x32_epi32(vr8, dupHi)};
        const __m256i ub[2] = {_mm256_permutevar8x32_epi32(ub8, dupLo),
                               _mm256_permutevar8x32_epi32(ub8, dupHi)};
        const __m256i g[2] = {_mm256_permutevar8x32_epi32(g8, dupLo),
                              _mm256_permutevar8x32_epi32(g8, dupHi)};
        __m256i yt[2];
        LumaTerms(y0 + x, yMul, yOff, yt[0], yt[1]);
        ConvertRow(yt, vr, g, ub, out0 + static_cast<size_t>(x) * 3);
        // yt is reused, so the upper row must be converted before this; the chroma terms serve
        // both rows unchanged.
        LumaTerms(y1 + x, yMul, yOff, yt[0], yt[1]);
        ConvertRow(yt, vr, g, ub, out1 + static_cast<size_t>(x) * 3);
    }
    return x;
}

#endif
