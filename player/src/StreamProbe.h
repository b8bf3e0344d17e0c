#pragma once

#include <cstddef>
#include <cstdint>

// What one block's signatures say about the stream kind (kStreamKind* of FRAME_INFO.h).
struct ProbeResult {
    int nKind = 0;  // chosen kind, 0 when nothing is recognised
    // AVI ("RIFF" .. "AVI "), kind 1: the block from "RIFF" on, for the AVI set-up. Valid only
    // while the probed block is.
    bool bAvi = false;
    const uint8_t* pAviData = nullptr;
    size_t nAviData = 0;
    // ASF, kind 9: the fixed data packet size and the video stream number.
    uint32_t nAsfPacketSize = 0;
    uint32_t nAsfVideoStream = 1;
};

// Scans one block for every signature the demuxer knows and chooses a kind in the order
// 5, 9, AVI, 8, 4, 7, 1, 6. Pure: reads only [pBlock, pBlock + n).
ProbeResult ProbeStream(const uint8_t* pBlock, size_t n);
