#pragma once

#include <cstdint>

// Vector loops of the colour conversion. Each converts the leading pixels of two rows that
// share the chroma rows u and v, for as many whole steps as fit in w, and answers how many
// pixels it converted (a multiple of its step, at most w); the caller converts the rest through
// the tables. The bytes are those of the tables, exactly. Nothing beyond the converted pixels
// is read or written.

#if defined(__SSE2__)
// 16 pixels per step; SSE2 is part of every x86-64 processor.
int32_t ConvertRowPairSse2Bgr24(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1);
int32_t ConvertRowPairSse2Bgrx32(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                 const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1);
#endif

#if defined(__x86_64__) || defined(__i386__)
// Need a processor with AVX2 (the caller checks). 32 pixels per step.
int32_t ConvertRowPairAvx2Bgr24(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1);
int32_t ConvertRowPairAvx2Bgrx32(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                 const uint8_t* v, int32_t w, uint8_t* out0, uint8_t* out1);
#endif
