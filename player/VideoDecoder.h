#pragma once

#include <cstdint>

// One decoded picture: planar YUV 4:2:0 in I420 order. Rows are nStrideY (Y) and nStrideUV
// (U and V) bytes apart; a stride of 0 means tightly packed (nWidth, (nWidth + 1) / 2), so a
// decoder can hand over its own frame without copying it. Borrowed: valid only during the
// IPictureSink::OnPicture call that receives it.
struct DecodedPicture {
    const uint8_t* pY = nullptr;
    const uint8_t* pU = nullptr;
    const uint8_t* pV = nullptr;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nStrideY = 0;
    int32_t nStrideUV = 0;
};

// Receives the pictures a decode call leaves (the player draws them, lvctl hashes them).
class IPictureSink {
public:
    virtual ~IPictureSink() = default;
    // Called on the decoding thread (the display timer's), inside DecodeFrame.
    virtual void OnPicture(const DecodedPicture& picture) = 0;
};

// A video decoder as the display tick uses it. Created and destroyed on the caller's thread
// (Player_Init / Player_Cleanup); DecodeFrame runs on one thread at a time.
class IVideoDecoder {
public:
    virtual ~IVideoDecoder() = default;

    // Whether the decoder was created; one that was not takes frames and decodes nothing.
    virtual bool IsReady() const = 0;

    // Decodes one frame's payload (borrowed for the call; nLength bytes) and hands every picture
    // it completes to sink, at once. bKeyFrame is the frame's key flag (1 for I-frames).
    // Answers the number of pictures handed over; a damaged frame just gives 0.
    virtual int DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                            IPictureSink& sink) = 0;
};
