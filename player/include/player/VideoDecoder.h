#pragma once

#include <cstdint>

struct AVFrame;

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
    // The decoder's own frame holding the planes, or null. A sink that keeps the picture past
    // the call takes the frame's reference-counted buffers with av_frame_move_ref (the planes
    // above stay valid; the decoder's frame is left empty), so nothing is copied.
    AVFrame* pFrame = nullptr;

    // The row strides with 0 resolved.
    int32_t StrideY() const { return nStrideY != 0 ? nStrideY : nWidth; }
    int32_t StrideUV() const { return nStrideUV != 0 ? nStrideUV : (nWidth + 1) / 2; }
};

// Receives the pictures a decode call leaves (the player draws them, lvctl hashes them).
class IPictureSink {
public:
    virtual ~IPictureSink() = default;
    // Called on the decoding thread, inside DecodeFrame or Flush.
    virtual void OnPicture(const DecodedPicture& picture) = 0;
};

// A video decoder. Made and destroyed on any thread; DecodeFrame and Flush run on one thread at
// a time (the decoding thread), never concurrently.
class IVideoDecoder {
public:
    virtual ~IVideoDecoder() = default;

    // Whether the decoder was created; one that was not takes frames and decodes nothing.
    virtual bool IsReady() const = 0;

    // Decodes one frame's payload (borrowed for the call; nLength bytes) and hands every picture
    // it completes to sink, at once. bKeyFrame is the frame's key flag (1 for I-frames).
    // Answers the number of pictures handed over; a damaged frame just gives 0. A decoder with
    // frame threads hands a frame's picture over a few calls later.
    virtual int DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                            IPictureSink& sink) = 0;

    // Hands over every picture still held back (end of the stream, or a switch to another
    // decoder); the next frame then starts afresh. Answers the pictures handed over.
    virtual int Flush(IPictureSink& /*sink*/) { return 0; }

    // Whether the last DecodeFrame stepped over its frame without decoding it: a picture over
    // the size cap, or a frame of a stream whose key frame was refused so.
    virtual bool LastFrameRefused() const { return false; }
};
