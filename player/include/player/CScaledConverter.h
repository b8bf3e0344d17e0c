#pragma once

#include <cstdint>
#include <vector>

#include "player/YuvToBgr.h"

// Converts an I420 picture into a rectangle of another size in one pass: for each pair of
// output rows the planes are resampled (bilinear, sample centres aligned, weights in 1/256) to
// the output's size, and the resampled rows go through the exact colour conversion. So the
// colour of a pixel is the tables' colour of its resampled (y, u, v); chroma is resampled to
// half the output size and shared by 2 x 2 output pixels, as at 1:1. A size that stays the same
// (one of the two, or both) is copied, not resampled.
//
// Used from one thread at a time. Prepare allocates; Convert does not.
class CScaledConverter {
public:
    // Sets up for sources of srcWidth x srcHeight into dstWidth x dstHeight (all positive);
    // nothing is redone while the sizes stay. False when memory could not be had.
    bool Prepare(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

    // src must have the prepared source size; dst receives the prepared output size. level
    // picks the resampler's loop too; every level gives the same bytes.
    void Convert(const CRowPairConverter& converter, const I420View& src, const PixelView& dst,
                 SimdLevel level) const;

    // One output position: source samples i0 and i1, weight f / 256 on i1.
    struct Tap {
        int32_t i0 = 0;
        int32_t i1 = 0;
        int32_t f = 0;
    };
    // The taps of an axis of nSource samples resampled to nTarget (both positive).
    static void MakeTaps(int32_t nSource, int32_t nTarget, std::vector<Tap>& taps);

private:
    // The taps of a horizontal axis, also as the vector loop takes them: blocks of 8 outputs,
    // each with the offset of the 16 source bytes it reads, its shuffle mask and its weights.
    // Only the leading blocks whose samples lie within their 16 bytes, and whose 16 bytes lie
    // within the source row, are made; the scalar loop does the rest.
    struct Axis {
        std::vector<Tap> taps;
        std::vector<int32_t> base;
        std::vector<uint8_t> masks;
        std::vector<int16_t> weights;
        // The same blocks for the AVX2 loop: shuffles that make 16-bit lanes of the first and
        // of the second samples, and the 8 weights f of the second.
        std::vector<uint8_t> firstMasks;
        std::vector<uint8_t> secondMasks;
        std::vector<int16_t> secondWeights;
        int32_t nBlocks = 0;
        void Make(int32_t nSource, int32_t nTarget);
    };

    // Row `tap` of a plane (rows stride apart, width bytes): a source row itself when one row
    // weighs all, else the blend of two rows into blendRow.
    static const uint8_t* VerticalRow(const uint8_t* plane, ptrdiff_t stride, int32_t width,
                                      const Tap& tap, bool avx2, uint8_t* blendRow);
    // A row resampled across to the axis' output width, or the row itself when the width stays.
    static const uint8_t* HorizontalRow(const uint8_t* row, const Axis& axis, bool identity,
                                        bool vector, bool avx2, uint8_t* out);

    int32_t m_nSrcWidth = 0, m_nSrcHeight = 0, m_nDstWidth = 0, m_nDstHeight = 0;
    Axis m_lumaX, m_chromaX;
    std::vector<Tap> m_lumaY, m_chromaY;
    // Work rows: blends at the source width, resampled rows at the output width. Mutable
    // scratch of a const Convert, which is why one thread at a time.
    mutable std::vector<uint8_t> m_blend;   // 2 luma and 2 chroma rows of the source width
    mutable std::vector<uint8_t> m_scaled;  // 2 luma + 2 chroma rows of the output width
};
