#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CStartCodeParser.h"
#include "player/CStreamParser.h"

// ASF as the devices stream it (kind 9): data packets of the fixed size the file properties
// give, without error-correction data, with a 16-bit padding length and one-byte stream
// numbers, carrying one payload (packets starting 10 5D) or several (11 5D). The video stream's
// payloads are the private start-code stream; other streams' payloads are given the private
// audio header (00 00 01 F0) so the inner start-code parser delivers them as audio. Every
// payload's offset and length is checked against its packet. Used by the parse thread alone.
class CAsfParser : public CStreamParser {
public:
    static constexpr uint32_t kMinPacketSize = 26;
    static constexpr uint32_t kMaxPacketSize = 65535;
    static constexpr size_t kSinglePayloadAt = 25;
    static constexpr size_t kMultiplePayloadsAt = 11;
    // Stream number, object number, offset in the object, replicated length, 8 replicated bytes.
    static constexpr size_t kPayloadHeader = 15;
    static constexpr size_t kAudioHeader = 8;

    // nPacketSize outside 26..65535 makes the parser accept no packet.
    CAsfParser(uint8_t* pHolding, uint32_t nPacketSize, uint32_t nVideoStream,
               size_t nHoldingSize = kHoldingSize);

    bool IsStartCode(uint32_t code) const override;
    Header ParseHeader() override;
    bool CheckEnd() override;
    // Assembles packets, stages their payloads and gives them to the inner parser at once.
    int Input(const uint8_t* pData, size_t n) override;
    // The inner parser's frames (video marked MPEG-4 part 2), valid until the next Input.
    FRAME_INFO* NextFrame() override;
    void Reset(int mode) override;

private:
    void StagePacket(const FRAME_INFO& rec);
    void StagePayload(uint32_t stream, const uint8_t* p, size_t n);

    uint32_t m_nPacketSize;
    uint32_t m_nVideoStream;
    bool m_bPacketSizeOk;
    CStartCodeParser m_inner;  // owns its holding buffer
    std::vector<uint8_t> m_stage;
    size_t m_nStaged = 0;
};
