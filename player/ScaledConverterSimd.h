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
#endif
