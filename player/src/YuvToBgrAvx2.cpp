#include "YuvToBgrSimd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>

#include "player/CColourTables.h"

// Each channel's table sum, (Y[y] + c) >> 16 with c the chroma term of the pixel's 2 x 2 block,
// is worked out exactly in 16-bit lanes. With d = c - 1220944 - 1 = dh * 65536 + dl
// (0 <= dl < 65536) and 10773 * y = hy * 65536 + ly:
//   Y[y] + c = 76309 * y - 1220944 + c = 65536 * (y + hy + dh) + ly + dl + 1,
// so the shifted sum is y + hy + dh + 1 when ly + dl + 1 >= 65536 and y + hy + dh otherwise.
// The packs that make bytes of the sums saturate to 0..255, which is what the clamp table does
// over the whole range the sums can reach. dh and dl are made once per block from products
// split the same way. Pixels are handled as even and odd columns, so a block's terms sit in the
// same lane as both of its columns, and no lane ever crosses a register half before the final
// interleave.

namespace {

#define LV_AVX2 __attribute__((target("avx2")))

constexpr int32_t kYFrac = colour::kYMul - 65536;  // 10773
// d = P - K for red and blue, d = K - P for green, with P the product terms.
constexpr int32_t kRedK = colour::kVROff + colour::kYOff + 1;
constexpr int32_t kBlueK = colour::kUBOff + colour::kYOff + 1;
constexpr int32_t kGreenK = colour::kUGOff + colour::kVGOff - colour::kYOff - 1;
static_assert(kGreenK > 0, "green constant is split as an unsigned value");

LV_AVX2 inline __m256i Set16(int32_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }

// a < b as unsigned 16-bit values: -1 where true, 0 elsewhere.
LV_AVX2 inline __m256i LessUnsigned(__m256i a, __m256i b) {
    const __m256i flip = Set16(0x8000);
    return _mm256_cmpgt_epi16(_mm256_xor_si256(b, flip), _mm256_xor_si256(a, flip));
}

// What a channel needs of each block: dh + 1, and dl ^ 0x7FFF, against which the flipped luma
// remainder is compared (no carry exactly when ly < 65535 - dl).
struct BlockTerms {
    __m256i dh1;
    __m256i limit;
};

LV_AVX2 inline BlockTerms Terms(__m256i dh, __m256i dl) {
    return {_mm256_add_epi16(dh, Set16(1)), _mm256_xor_si256(dl, Set16(0x7FFF))};
}

// d = (ph * 65536 + pl) - K.
LV_AVX2 inline BlockTerms MinusConstant(__m256i ph, __m256i pl, int32_t k) {
    const __m256i kl = Set16(k & 0xFFFF);
    const __m256i dl = _mm256_sub_epi16(pl, kl);
    const __m256i borrow = LessUnsigned(pl, kl);  // -1 where a unit is borrowed from dh
    const __m256i dh = _mm256_add_epi16(_mm256_sub_epi16(ph, Set16(k >> 16)), borrow);
    return Terms(dh, dl);
}

struct Row {
    __m256i base;     // y + hy
    __m256i flipped;  // ly ^ 0x8000
};

LV_AVX2 inline Row LumaRow(__m256i y) {
    const __m256i frac = Set16(kYFrac);
    return {_mm256_add_epi16(y, _mm256_mulhi_epu16(y, frac)),
            _mm256_xor_si256(_mm256_mullo_epi16(y, frac), Set16(0x8000))};
}

LV_AVX2 inline __m256i Sum(const Row& row, const BlockTerms& t) {
    const __m256i noCarry = _mm256_cmpgt_epi16(t.limit, row.flipped);
    return _mm256_add_epi16(_mm256_add_epi16(row.base, t.dh1), noCarry);
}

// Shuffle masks of the final interleave. After the packs, byte j < 8 of a register half holds
// column 2j of the half's 16 pixels and byte 8 + j holds column 2j + 1. Output byte k of a half
// (48 bytes, 16 pixels) is channel k % 3 of pixel k / 3; mask [part][channel] picks them for
// output bytes 16 * part to 16 * part + 15.
struct InterleaveMasks {
    alignas(32) int8_t m[3][3][32];
};

constexpr InterleaveMasks MakeMasks() {
    InterleaveMasks masks{};
    for (int part = 0; part < 3; ++part) {
        for (int ch = 0; ch < 3; ++ch) {
            for (int j = 0; j < 32; ++j) {
                const int k = 16 * part + (j % 16);
                const int p = k / 3;
                const int source = (p % 2 == 0) ? p / 2 : 8 + p / 2;
                masks.m[part][ch][j] = static_cast<int8_t>(k % 3 == ch ? source : -1);
            }
        }
    }
    return masks;
}

constexpr InterleaveMasks kMasks = MakeMasks();

LV_AVX2 inline __m256i Mask(int part, int ch) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.m[part][ch]));
}

// The channels of 32 pixels of one row (luma bytes at y, block terms for blocks 0-15), packed
// to bytes: in each register half, bytes 0-7 are the half's even columns, 8-15 its odd ones.
struct Channels {
    __m256i blue, green, red;
};

LV_AVX2 inline Channels ConvertChannels32(const uint8_t* y, const BlockTerms& r,
                                          const BlockTerms& g, const BlockTerms& b) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const Row even = LumaRow(_mm256_and_si256(bytes, Set16(0x00FF)));
    const Row odd = LumaRow(_mm256_srli_epi16(bytes, 8));
    return {_mm256_packus_epi16(Sum(even, b), Sum(odd, b)),
            _mm256_packus_epi16(Sum(even, g), Sum(odd, g)),
            _mm256_packus_epi16(Sum(even, r), Sum(odd, r))};
}

// 32 pixels, 96 bytes to out.
LV_AVX2 inline void StoreBgr24(const Channels& c, uint8_t* out) {
    __m256i part[3];
    for (int i = 0; i < 3; ++i) {
        part[i] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(c.blue, Mask(i, 0)),
                                                  _mm256_shuffle_epi8(c.green, Mask(i, 1))),
                                  _mm256_shuffle_epi8(c.red, Mask(i, 2)));
    }
    // Low halves hold output bytes 0-47, high halves 48-95.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(part[0], part[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_blend_epi32(part[2], part[0], 0xF0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                        _mm256_permute2x128_si256(part[1], part[2], 0x31));
}

// 32 pixels, 128 bytes to out.
LV_AVX2 inline void StoreBgrx32(const Channels& c, uint8_t* out) {
    // Columns in order within each half: half 0 holds columns 0-15, half 1 columns 16-31.
    const __m256i order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                           8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const __m256i blue = _mm256_shuffle_epi8(c.blue, order);
    const __m256i green = _mm256_shuffle_epi8(c.green, order);
    const __m256i red = _mm256_shuffle_epi8(c.red, order);
    const __m256i opaque = _mm256_set1_epi8(-1);
    const __m256i bgLo = _mm256_unpacklo_epi8(blue, green);  // columns 0-7 | 16-23
    const __m256i bgHi = _mm256_unpackhi_epi8(blue, green);  // columns 8-15 | 24-31
    const __m256i rxLo = _mm256_unpacklo_epi8(red, opaque);
    const __m256i rxHi = _mm256_unpackhi_epi8(red, opaque);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, rxLo);  // 0-3 | 16-19
    const __m256i p1 = _mm256_unpackhi_epi16(bgLo, rxLo);  // 4-7 | 20-23
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, rxHi);  // 8-11 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(bgHi, rxHi);  // 12-15 | 28-31
    auto* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// The 16 chroma bytes at p as 16-bit lanes: blocks 0-7 in the low half, 8-15 in the high one,
// the same lanes as their columns in ConvertChannels32.
LV_AVX2 inline __m256i LoadChroma(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The terms of blocks 0-15 (chroma bytes at u and v).
struct Blocks {
    BlockTerms r, g, b;
};

LV_AVX2 inline Blocks BlockTermsAt(const uint8_t* u, const uint8_t* v) {
    using namespace colour;
    const __m256i uu = LoadChroma(u);
    const __m256i vv = LoadChroma(v);
    // Red: 104597 * v = 65536 * (v + hi) + lo with hi:lo = 39061 * v.
    const __m256i rk = Set16(kVRMul - 65536);
    const BlockTerms r = MinusConstant(_mm256_add_epi16(vv, _mm256_mulhi_epu16(vv, rk)),
                                       _mm256_mullo_epi16(vv, rk), kRedK);
    // Blue: 132201 * u = 65536 * (2u + hi) + lo with hi:lo = 1129 * u.
    const __m256i bk = Set16(kUBMul - 2 * 65536);
    const BlockTerms b =
        MinusConstant(_mm256_add_epi16(_mm256_add_epi16(uu, uu), _mm256_mulhi_epu16(uu, bk)),
                      _mm256_mullo_epi16(uu, bk), kBlueK);
    // Green: d = K - (25675 * u + 53279 * v), both products below 65536 * 65536.
    const __m256i gu = Set16(kUGMul), gv = Set16(kVGMul);
    const __m256i lu = _mm256_mullo_epi16(uu, gu), lv = _mm256_mullo_epi16(vv, gv);
    const __m256i pl = _mm256_add_epi16(lu, lv);
    const __m256i ph =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(uu, gu), _mm256_mulhi_epu16(vv, gv)),
                         LessUnsigned(pl, lu));  // the carry out of the low halves
    const __m256i kl = Set16(kGreenK & 0xFFFF);
    const __m256i gdl = _mm256_sub_epi16(kl, pl);
    const __m256i gdh =
        _mm256_add_epi16(_mm256_sub_epi16(Set16(kGreenK >> 16), ph), LessUnsigned(kl, pl));
    return {r, Terms(gdh, gdl), b};
}

template <int kBytesPerPixel>
LV_AVX2 inline int32_t RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                               const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1) {
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const size_t c = static_cast<size_t>(x) / 2;
        const Blocks t = BlockTermsAt(u + c, v + c);
        const size_t at = static_cast<size_t>(x) * kBytesPerPixel;
        const Channels first = ConvertChannels32(y0 + x, t.r, t.g, t.b);
        const Channels second = ConvertChannels32(y1 + x, t.r, t.g, t.b);
        if constexpr (kBytesPerPixel == 3) {
            StoreBgr24(first, out0 + at);
            StoreBgr24(second, out1 + at);
        } else {
            StoreBgrx32(first, out0 + at);
            StoreBgrx32(second, out1 + at);
        }
    }
    return x;
}

}  // namespace

LV_AVX2 int32_t ConvertRowPairAvx2Bgr24(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                        const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1) {
    return RowPair<3>(y0, y1, u, v, w, out0, out1);
}

LV_AVX2 int32_t ConvertRowPairAvx2Bgrx32(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                         const uint8_t* v, int32_t w, uint8_t* out0,
                                         uint8_t* out1) {
    return RowPair<4>(y0, y1, u, v, w, out0, out1);
}

#endif
