#pragma once

#include "player/CStreamParser.h"

// The device's private start-code stream (kinds 4 and 6): 00 00 01 FC video I-frames,
// FD video P-frames, FA (and F0) audio frames; F1, FB and FE are boundaries without a header
// we can read, and are stepped over.
class CStartCodeParser : public CStreamParser {
public:
    explicit CStartCodeParser(uint8_t* pHolding, size_t nHoldingSize = kHoldingSize);

    bool IsStartCode(uint32_t code) const override;
    Header ParseHeader() override;
    bool CheckEnd() override;

    // Whether the last byte of 00 00 01 xx is one of the seven boundaries.
    static bool IsBoundaryByte(uint8_t b);

private:
    Header BeginPayload(FRAME_INFO& rec, const uint8_t* b, size_t header, uint32_t len);
};
