#pragma once

#include <cstdint>

// The H.264 decoder library as the player imports it: five plain functions over libavcodec's
// H.264 decoder. Each decode call returns the picture it completes at once (no frame threading)
// as tightly packed I420 planes in the decoder's own buffer; the library never writes into
// memory the caller hands it.

struct H264DecContext;
using H264_DEC_HANDLE = H264DecContext*;  // nullptr: no decoder

// Open parameters: the largest picture expected (the buffer is first sized for it; larger
// pictures grow it up to 1920 x 1216, beyond that they are skipped).
struct H264_DEC_PARAM {
    int32_t nMaxWidth;
    int32_t nMaxHeight;
};

// One access unit (Annex B byte stream: start codes and NAL units). The four flags are kept for
// the caller's layout (1, 1, 0, 0) and not read.
struct H264_DEC_INPUT {
    const uint8_t* pData;
    int32_t nLength;
    int32_t nFlags[4];
};

// The picture of a successful decode. The caller may preset the plane addresses; the library
// replaces them with its own buffer, valid until the next decode or close on the same handle.
struct H264_DEC_OUTPUT {
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
    int32_t nWidth;
    int32_t nHeight;
};

// Process-wide set-up and tear-down; the argument is not used. Both answer 0.
int H264_Dec_Init(int32_t nReserved);
int H264_Dec_DeInit(int32_t nReserved);

// A new decoder, or nullptr when none could be made (or pParam is null).
H264_DEC_HANDLE H264_Dec_Open(const H264_DEC_PARAM* pParam);

// Decodes one access unit. Answers 1 with pOutput describing the picture when one is ready,
// 0 when none (headers only, damaged data, a picture too large, not 8-bit 4:2:0), -1 for a
// bad argument. Runs on one thread at a time per handle.
int H264_Dec_Decode(H264_DEC_HANDLE hDecoder, const H264_DEC_INPUT* pInput,
                    H264_DEC_OUTPUT* pOutput);

// Releases the decoder and its picture; nullptr is ignored.
void H264_Dec_Close(H264_DEC_HANDLE hDecoder);
