/*
 * Detects SSSE3 and resamples a row with it, 8 outputs per block. On other architectures only the
 * detection exists and it answers false.
 */
#include "ScaledConverterSimd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

bool CpuHasSsse3() {
    // Lets the query also work when it is made before static constructors have run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

#define LV_SSSE3 __attribute__((target("ssse3")))

LV_SSSE3 void ResampleRowSsse3(const uint8_t* row, const int32_t* base, const uint8_t* masks,
                               const int16_t* weights, int32_t nBlocks, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(128);
    for (int32_t k = 0; k < nBlocks; ++k) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[k]));
        const __m128i pairs = _mm_shuffle_epi8(
            src, _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16 * k)));
        const __m128i* w = reinterpret_cast<const __m128i*>(weights + 16 * k);
        // madd sums each pair into 32 bits, needed as 255 * 256 exceeds a signed 16-bit lane. For
        // a = 10, b = 20, f = 64: 1920 + 1280 + 128 = 3328, and >> 8 gives 13.
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(w));
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_loadu_si128(w + 1));
        const __m128i words = _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(lo, half), 8),
                                              _mm_srli_epi32(_mm_add_epi32(hi, half), 8));
        // Stores only the low 8 bytes; the upper half is a duplicate from the pack.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * k), _mm_packus_epi16(words, words));
    }
}

#else

bool CpuHasSsse3() { return false; }

#endif
