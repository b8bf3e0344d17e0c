/*
 * Blends two rows and resamples one row across with AVX2, matching the scalar formula byte for
 * byte. The target attribute enables these instructions for the two functions alone, so the rest
 * of the program can be built for older processors; calling either without AVX2 would hit an
 * illegal instruction.
 */
#include "ScaledConverterSimd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Both loops use a + ((b - a) * f + 128) >> 8, which equals (a * (256 - f) + b * f + 128) >> 8
// because a * 256 leaves the low byte alone; mulhrs((b - a) << 7, f) computes exactly the
// shifted product, and (b - a) << 7 fits 16 bits.

#define LV_AVX2 __attribute__((target("avx2")))

LV_AVX2 void BlendRowsAvx2(const uint8_t* a, const uint8_t* b, int32_t f, int32_t n, uint8_t* out) {
    const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(f));
    int32_t i = 0;
    // Only whole blocks of 16 go through the registers, so no load or store passes the end of a
    // row.
    for (; i + 16 <= n; i += 16) {
        const __m256i va =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256i vb =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        const __m256i d = _mm256_slli_epi16(_mm256_sub_epi16(vb, va), 7);
        // mulhrs gives (x * y + 16384) >> 15. For a = 10, b = 20, f = 64: d = 1280, the product
        // rounds to 3 and the result is 13.
        const __m256i r = _mm256_add_epi16(va, _mm256_mulhrs_epi16(d, weight));
        // packus works within each 128-bit lane, so the lane-swapped copy is needed to bring the
        // upper 8 results into the low half.
        const __m256i bytes = _mm256_packus_epi16(r, _mm256_permute2x128_si256(r, r, 0x01));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    }
    // The last n % 16 bytes; the same formula keeps them consistent with the vector part.
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] + (((b[i] - a[i]) * f + 128) >> 8));
}

LV_AVX2 void ResampleRowAvx2(const uint8_t* row, const int32_t* base, const uint8_t* firstMasks,
                             const uint8_t* secondMasks, const int16_t* weights, int32_t nPairs,
                             uint8_t* out) {
    for (int32_t k = 0; k < nPairs; ++k) {
        // Each lane gets its own 16 source bytes, because the byte shuffle below cannot cross
        // lanes. All 16 bytes from each base must be readable, even those no output uses.
        const __m256i src = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[2 * k]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[2 * k + 1])), 1);
        const __m256i a = _mm256_shuffle_epi8(
            src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(firstMasks + 32 * k)));
        const __m256i b = _mm256_shuffle_epi8(
            src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(secondMasks + 32 * k)));
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16 * k));
        const __m256i d = _mm256_slli_epi16(_mm256_sub_epi16(b, a), 7);
        const __m256i r = _mm256_add_epi16(a, _mm256_mulhrs_epi16(d, f));
        // Block 2k sits in the low lane, 2k + 1 in the high one.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08);
        // The pack left each block's 8 bytes in quadwords 0 and 2; selector 0x08 has put them side
        // by side, so 16 bytes are stored in output order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), _mm256_castsi256_si128(bytes));
    }
}

#endif
