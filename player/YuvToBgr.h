#pragma once

#include <cstdint>

#include "player/ColourTables.h"

// Conversion of a tightly packed I420 picture (w x h, both even, w >= 2, h >= 2) into 24-bit
// BGR rows of w * 3 bytes, bottom row first (the picture's top row is the buffer's last row).
// pBgr must hold w * h * 3 bytes.

// Through the tables, four pixels of two rows at a time, the last pixels of a row one by one.
// This is the definition of the result.
void ConvertI420ToBgrTables(const CColourTables& tables, const uint8_t* pY, const uint8_t* pU,
                            const uint8_t* pV, int32_t w, int32_t h, uint8_t* pBgr);

// The same bytes, with vector instructions where the processor has them.
void ConvertI420ToBgr(const CColourTables& tables, const uint8_t* pY, const uint8_t* pU,
                      const uint8_t* pV, int32_t w, int32_t h, uint8_t* pBgr);

// Turns a w x h plane a quarter turn counter-clockwise into dst (h wide, w high): the result's
// row k, column i is the source's row i, column w - 1 - k.
void RotatePlaneCounterClockwise(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst);
