#pragma once

#include <cstdint>

// Whether the processor has SSSE3 (its byte shuffle drives the vector resampler).
bool CpuHasSsse3();

#if defined(__x86_64__) || defined(__i386__)
// Needs a processor with SSSE3 (the caller checks). Resamples a row across in blocks of 8
// outputs: block k reads the 16 bytes at row + base[k], picks each output's two samples with the
// 16-byte shuffle masks[k] (a0 b0 a1 b1 ...) and weighs them with weights[k] (16-bit pairs
// 256 - f, f), giving (a * (256 - f) + b * f + 128) >> 8 like the scalar loop. Writes
// 8 * nBlocks bytes to out.
void ResampleRowSsse3(const uint8_t* row, const int32_t* base, const uint8_t* masks,
                      const int16_t* weights, int32_t nBlocks, uint8_t* out);

// Need a processor with AVX2 (the caller checks); both give the scalar loops' bytes.
// (a * (256 - f) + b * f + 128) >> 8 for n bytes of the rows a and b; 0 < f < 256.
void BlendRowsAvx2(const uint8_t* a, const uint8_t* b, int32_t f, int32_t n, uint8_t* out);
// Resamples a row across in pairs of the blocks above, one block per register lane: block k
// reads the 16 bytes at row + base[k], takes each output's first and second sample as 16-bit
// lanes through the shuffles firstMasks[k] and secondMasks[k] (16 bytes each) and weighs the
// second with weights[k] (8 values of f). Writes 16 * nPairs bytes to out.
void ResampleRowAvx2(const uint8_t* row, const int32_t* base, const uint8_t* firstMasks,
                     const uint8_t* secondMasks, const int16_t* weights, int32_t nPairs,
                     uint8_t* out);
#endif
