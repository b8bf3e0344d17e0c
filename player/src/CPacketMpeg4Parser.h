#pragma once

#include <cstddef>
#include <cstdint>

#include "CMpeg4EsParser.h"
#include "player/CStreamParser.h"

// The packet stream (kind 5): MPEG-4 part 2 in numbered 1024-byte slices behind 16-byte
// 00 00 01 F2 headers, with 00 00 01 F0 audio between them. Packets are assembled by the
// common algorithm in a holding area of this parser's own; the slices of an unbroken sequence
// go to an inner elementary-stream parser, which cuts the frames. A gap in the numbering drops
// the inner parser's unfinished frame, so a damaged frame is never delivered.
// Used by the parse thread alone.
class CPacketMpeg4Parser : public CStreamParser {
public:
    static constexpr size_t kPacketHolding = 131072;
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kSliceSize = 1024;

    // pHolding: the demuxer's holding buffer (nHoldingSize bytes), for the inner parser.
    explicit CPacketMpeg4Parser(uint8_t* pHolding, size_t nHoldingSize = kHoldingSize);

    bool IsStartCode(uint32_t code) const override;
    Header ParseHeader() override;
    bool CheckEnd() override;
    // Assembles packets and hands each to the inner parser; returns the frames it has ready.
    int Input(const uint8_t* pData, size_t n) override;
    // The inner parser's frames, valid until the next Input.
    FRAME_INFO* NextFrame() override;
    void Reset(int mode) override;

private:
    void HandlePacket(const FRAME_INFO& rec);
    void DropInner();

    CMpeg4EsParser m_inner;
    int m_nReady = 0;
};
