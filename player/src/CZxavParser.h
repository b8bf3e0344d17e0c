#pragma once

#include "player/CStreamParser.h"

// The ZXAV frame stream (kind 8): "ZXAV", a 24-byte header with a checksum, an extension,
// the payload and an 8-byte trailer. Every length is checked against the frame length.
class CZxavParser : public CStreamParser {
public:
    static constexpr uint32_t kMagic = 0x5A584156u;  // "ZXAV" read big-endian
    static constexpr size_t kHeaderSize = 24;
    static constexpr size_t kTrailerSize = 8;

    explicit CZxavParser(uint8_t* pHolding, size_t nHoldingSize = kHoldingSize);

    bool IsStartCode(uint32_t code) const override;
    Header ParseHeader() override;
    bool CheckEnd() override;
    void Reset(int mode) override;

    // Low 8 bits of the sum of header bytes 0 to 22 equal byte 23 (p: the magic's first byte,
    // 24 bytes readable).
    static bool ChecksumOk(const uint8_t* p);

private:
    // Reads the TEXT record of a data frame once its payload is complete.
    void CompleteText(FRAME_INFO& rec);

    uint32_t m_nEncodeType = kEncodeMpeg4;  // of the last I-frame, for P- and B-frames
    bool m_bTextCandidate = false;
};
