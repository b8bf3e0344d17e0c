#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/BitstreamSniffer.h"
#include "player/DecodeSettings.h"
#include "player/VideoDecoder.h"

// The decoders the player knows, one table row each: adding a codec is adding a row.
struct DecoderDescriptor {
    const char* pName;  // "h264", "h265", "mpeg4"
    VideoCodec codec;
    // How sure the decoder is that a key frame's bytes are its own, 0 (not at all) to 100; the
    // frame's encode type (kEncode* of FRAME_INFO.h, 0 when the format has none) only tips the
    // balance where the bytes cannot tell. Pure; any thread.
    int (*Probe)(const uint8_t* pData, size_t nLength, uint32_t nEncodeHint);
    // A ready decoder, or nullptr with *pResult set to the library's (negative) error. Any
    // thread.
    std::unique_ptr<IVideoDecoder> (*Create)(const DecodeSettings& settings, int* pResult);
};

// Every row, in a fixed order; count in nCount.
const DecoderDescriptor* DecoderTable(size_t& nCount);

// The row whose probe scores highest for this key frame (the table's order breaks ties), or
// nullptr when every probe answers 0: no decoder takes the frame.
const DecoderDescriptor* ChooseDecoder(const uint8_t* pData, size_t nLength, uint32_t nEncodeHint);

// The row of that name, or nullptr.
const DecoderDescriptor* FindDecoder(const char* pName);
