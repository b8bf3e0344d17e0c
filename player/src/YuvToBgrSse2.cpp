#include "YuvToBgrSimd.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "player/CColourTables.h"

// The same exact 16-bit arithmetic as the AVX2 loop (see there for why it equals the tables),
// on 8 blocks of 2 x 2 pixels per step. SSE2 has no byte shuffle, so the interleave into pixels
// is made of unpacks, shifts and masks.

namespace {

constexpr int32_t kYFrac = colour::kYMul - 65536;  // 10773
constexpr int32_t kRedK = colour::kVROff + colour::kYOff + 1;
constexpr int32_t kBlueK = colour::kUBOff + colour::kYOff + 1;
constexpr int32_t kGreenK = colour::kUGOff + colour::kVGOff - colour::kYOff - 1;
static_assert(kGreenK > 0, "green constant is split as an unsigned value");

inline __m128i Set16(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// a < b as unsigned 16-bit values: -1 where true, 0 elsewhere.
inline __m128i LessUnsigned(__m128i a, __m128i b) {
    const __m128i flip = Set16(0x8000);
    return _mm_cmpgt_epi16(_mm_xor_si128(b, flip), _mm_xor_si128(a, flip));
}

struct BlockTerms {
    __m128i dh1;    // dh + 1
    __m128i limit;  // dl ^ 0x7FFF
};

inline BlockTerms Terms(__m128i dh, __m128i dl) {
    return {_mm_add_epi16(dh, Set16(1)), _mm_xor_si128(dl, Set16(0x7FFF))};
}

inline BlockTerms MinusConstant(__m128i ph, __m128i pl, int32_t k) {
    const __m128i kl = Set16(k & 0xFFFF);
    const __m128i dl = _mm_sub_epi16(pl, kl);
    const __m128i borrow = LessUnsigned(pl, kl);
    const __m128i dh = _mm_add_epi16(_mm_sub_epi16(ph, Set16(k >> 16)), borrow);
    return Terms(dh, dl);
}

struct Row {
    __m128i base;     // y + hy
    __m128i flipped;  // ly ^ 0x8000
};

inline Row LumaRow(__m128i y) {
    const __m128i frac = Set16(kYFrac);
    return {_mm_add_epi16(y, _mm_mulhi_epu16(y, frac)),
            _mm_xor_si128(_mm_mullo_epi16(y, frac), Set16(0x8000))};
}

inline __m128i Sum(const Row& row, const BlockTerms& t) {
    const __m128i noCarry = _mm_cmpgt_epi16(t.limit, row.flipped);
    return _mm_add_epi16(_mm_add_epi16(row.base, t.dh1), noCarry);
}

struct Blocks {
    BlockTerms r, g, b;
};

// The terms of the 8 blocks whose chroma bytes are at u and v.
inline Blocks BlockTermsAt(const uint8_t* u, const uint8_t* v) {
    using namespace colour;
    const __m128i zero = _mm_setzero_si128();
    const __m128i uu =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero);
    const __m128i vv =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero);
    const __m128i rk = Set16(kVRMul - 65536);
    const BlockTerms r =
        MinusConstant(_mm_add_epi16(vv, _mm_mulhi_epu16(vv, rk)), _mm_mullo_epi16(vv, rk), kRedK);
    const __m128i bk = Set16(kUBMul - 2 * 65536);
    const BlockTerms b =
        MinusConstant(_mm_add_epi16(_mm_add_epi16(uu, uu), _mm_mulhi_epu16(uu, bk)),
                      _mm_mullo_epi16(uu, bk), kBlueK);
    const __m128i gu = Set16(kUGMul), gv = Set16(kVGMul);
    const __m128i lu = _mm_mullo_epi16(uu, gu), lv = _mm_mullo_epi16(vv, gv);
    const __m128i pl = _mm_add_epi16(lu, lv);
    const __m128i ph = _mm_sub_epi16(
        _mm_add_epi16(_mm_mulhi_epu16(uu, gu), _mm_mulhi_epu16(vv, gv)), LessUnsigned(pl, lu));
    const __m128i kl = Set16(kGreenK & 0xFFFF);
    const __m128i gdl = _mm_sub_epi16(kl, pl);
    const __m128i gdh =
        _mm_add_epi16(_mm_sub_epi16(Set16(kGreenK >> 16), ph), LessUnsigned(kl, pl));
    return {r, Terms(gdh, gdl), b};
}

// Even and odd column sums packed to bytes, then woven back into column order.
inline __m128i Channel(const Row& even, const Row& odd, const BlockTerms& t) {
    const __m128i packed = _mm_packus_epi16(Sum(even, t), Sum(odd, t));
    return _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
}

struct Pixels {
    __m128i p[4];  // BGRX of columns 0-3, 4-7, 8-11, 12-15
};

inline Pixels Convert16(const uint8_t* y, const Blocks& t) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const Row even = LumaRow(_mm_and_si128(bytes, Set16(0x00FF)));
    const Row odd = LumaRow(_mm_srli_epi16(bytes, 8));
    const __m128i blue = Channel(even, odd, t.b);
    const __m128i green = Channel(even, odd, t.g);
    const __m128i red = Channel(even, odd, t.r);
    const __m128i opaque = _mm_set1_epi8(-1);
    const __m128i bgLo = _mm_unpacklo_epi8(blue, green);
    const __m128i bgHi = _mm_unpackhi_epi8(blue, green);
    const __m128i rxLo = _mm_unpacklo_epi8(red, opaque);
    const __m128i rxHi = _mm_unpackhi_epi8(red, opaque);
    return {{_mm_unpacklo_epi16(bgLo, rxLo), _mm_unpackhi_epi16(bgLo, rxLo),
             _mm_unpacklo_epi16(bgHi, rxHi), _mm_unpackhi_epi16(bgHi, rxHi)}};
}

inline void StoreBgrx32(const Pixels& px, uint8_t* out) {
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), px.p[i]);
}

// Four BGRX pixels to twelve BGR bytes at the bottom of the register (the top four are 0).
inline __m128i Drop4th(__m128i p) {
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    // In each 64-bit lane: pixel a in bytes 0-2, pixel b moved down one byte into bytes 3-5.
    const __m128i secondInLane = _mm_set_epi32(0x0000FFFF, static_cast<int32_t>(0xFF000000u),
                                               0x0000FFFF, static_cast<int32_t>(0xFF000000u));
    const __m128i lanes =
        _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), secondInLane));
    // The high lane's six bytes follow the low lane's six.
    const __m128i lowLane = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    return _mm_or_si128(_mm_and_si128(lanes, lowLane),
                        _mm_andnot_si128(lowLane, _mm_srli_si128(lanes, 2)));
}

inline void StoreBgr24(const Pixels& px, uint8_t* out) {
    // Each store writes 16 bytes of which the next overwrites the last four; the last one
    // writes exactly its twelve, so nothing past the 48 bytes is touched.
    for (int i = 0; i < 3; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * i), Drop4th(px.p[i]));
    }
    const __m128i last = Drop4th(px.p[3]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 36), last);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(last, 8));
    std::memcpy(out + 44, &tail, 4);
}

template <int kBytesPerPixel>
inline int32_t RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                       int32_t w, uint8_t* out0, uint8_t* out1) {
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const size_t c = static_cast<size_t>(x) / 2;
        const Blocks t = BlockTermsAt(u + c, v + c);
        const size_t at = static_cast<size_t>(x) * kBytesPerPixel;
        const Pixels first = Convert16(y0 + x, t);
        const Pixels second = Convert16(y1 + x, t);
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

int32_t ConvertRowPairSse2Bgr24(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1) {
    return RowPair<3>(y0, y1, u, v, w, out0, out1);
}

int32_t ConvertRowPairSse2Bgrx32(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                 const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1) {
    return RowPair<4>(y0, y1, u, v, w, out0, out1);
}

#endif
