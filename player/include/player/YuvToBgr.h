#pragma once

#include <cstddef>
#include <cstdint>

#include "player/CColourTables.h"

// The layouts the converter writes a pixel in.
enum class PixelLayout {
    Bgr24,   // blue, green, red
    Bgrx32,  // blue, green, red, 255: the little-endian 32-bit word 0xFFRRGGBB
};

constexpr int BytesPerPixel(PixelLayout layout) { return layout == PixelLayout::Bgr24 ? 3 : 4; }

// Which loop converts. Every level gives the same bytes as the table loop.
enum class SimdLevel { None, Sse2, Avx2 };

// The widest level this processor runs.
SimdLevel BestSimdLevel();
// wanted, lowered to what this processor runs.
SimdLevel SupportedSimdLevel(SimdLevel wanted);
const char* SimdLevelName(SimdLevel level);

// Planar YUV 4:2:0 picture, read only: w x h luma, (w + 1) / 2 x (h + 1) / 2 chroma; rows
// nStrideY and nStrideUV bytes apart (at least a row's width).
struct I420View {
    const uint8_t* pY = nullptr;
    const uint8_t* pU = nullptr;
    const uint8_t* pV = nullptr;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    ptrdiff_t nStrideY = 0;
    ptrdiff_t nStrideUV = 0;
};

// Where converted pixels go: the picture's top row at pTopRow, each row below it nStride bytes
// further (negative for a bottom-up bitmap).
struct PixelView {
    uint8_t* pTopRow = nullptr;
    ptrdiff_t nStride = 0;
    PixelLayout layout = PixelLayout::Bgr24;
};

// Converts a whole picture, two rows at a time; an odd last row or column uses the chroma of
// its block like the others.
void ConvertI420(const CColourTables& tables, const I420View& src, const PixelView& dst,
                 SimdLevel level);

// One pair of output rows at a time, for callers that make the rows themselves (the scaler).
class CRowPairConverter {
public:
    CRowPairConverter(const CColourTables& tables, PixelLayout layout, SimdLevel level);
    // Converts w pixels of the luma rows y0 and y1, which share the chroma rows u and v
    // ((w + 1) / 2 bytes), into out0 and out1. y1 == y0 with out1 == out0 converts one row.
    void Convert(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 int32_t w, uint8_t* out0, uint8_t* out1) const;

    using Kernel = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                               int32_t, uint8_t*, uint8_t*);

private:
    const CColourTables& m_tables;
    PixelLayout m_layout;
    Kernel m_kernel;  // the vector loop of the level and layout, or none
};

// A tightly packed picture (w x h, chroma rows of (w + 1) / 2 bytes) into 24-bit BGR rows of
// w * 3 bytes, bottom row first (the picture's top row is the buffer's last row); pBgr holds
// w * h * 3 bytes, by the table loop that defines the result.
void ConvertI420ToBgrTables(const CColourTables& tables, const uint8_t* pY, const uint8_t* pU,
                            const uint8_t* pV, int32_t w, int32_t h, uint8_t* pBgr);

// Turns a w x h plane (rows srcStride bytes apart) a quarter turn counter-clockwise into dst
// (h wide, w high, tightly packed): the result's row k, column i is the source's row i,
// column w - 1 - k.
void RotatePlaneCounterClockwise(const uint8_t* src, int32_t w, int32_t h, ptrdiff_t srcStride,
                                 uint8_t* dst);
