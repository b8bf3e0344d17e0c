/*
 * Cuts fixed-size ASF data packets out of the byte stream and hands their payloads to a second,
 * start-code parser, whose frames are what callers get. Input lets the base class assemble
 * packets, copies their payloads end to end into m_stage and passes the lot on in one call;
 * NextFrame then reads the inner parser alone.
 */
#include "CAsfParser.h"

#include <cstring>

namespace {

constexpr uint32_t kSinglePayload = 0x105D;
constexpr uint32_t kMultiplePayloads = 0x115D;
constexpr size_t kPaddingAt = 2;
constexpr size_t kPayloadFlagsAt = 10;
constexpr size_t kLengthField = 2;
constexpr uint8_t kAudioHeaderBytes[] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02};
constexpr size_t kStageSlack = 8192;  // room beyond one packet for the packets of one block

}  // namespace

CAsfParser::CAsfParser(uint8_t* pHolding, uint32_t nPacketSize, uint32_t nVideoStream,
                       size_t nHoldingSize)
    : CStreamParser(pHolding, nHoldingSize),
      m_nPacketSize(nPacketSize),
      m_nVideoStream(nVideoStream),
      m_bPacketSizeOk(nPacketSize >= kMinPacketSize && nPacketSize <= kMaxPacketSize),
      m_inner(nullptr, kHoldingSize) {
    if (m_bPacketSizeOk) m_stage.resize(size_t{m_nPacketSize} + kStageSlack);
}

// Only the upper two bytes are compared, because the lower two are the packet's padding length and
// vary.
bool CAsfParser::IsStartCode(uint32_t code) const {
    const uint32_t lead = code >> 16;
    return lead == kSinglePayload || lead == kMultiplePayloads;
}

CStreamParser::Header CAsfParser::ParseHeader() {
    if (!m_bPacketSizeOk) return Header::NotAFrame;
    // The four code bytes are already consumed, so 21 more complete the 25-byte header.
    if (m_nLeft <= kSinglePayloadAt - 5) return Header::Incomplete;  // more than 20 bytes
    const uint8_t* const b = m_pScan - 4;
    FRAME_INFO& rec = *m_pCur;
    const uint32_t padding = ReadLE16(b + kPaddingAt);
    rec.nType = kFrameTypeData;
    rec.nFrameLength = m_nPacketSize;
    rec.pPayload = b + kSinglePayloadAt;
    // The subtraction cannot wrap, as an accepted packet size is at least 26. With 1000-byte
    // packets, padding of 100 leaves a payload of 875 bytes, and padding above 975 marks the
    // packet damaged.
    if (padding > m_nPacketSize - kSinglePayloadAt) {
        m_bDamaged = true;  // skipped whole; its payloads are not read
    } else {
        rec.nPayloadLength = m_nPacketSize - static_cast<uint32_t>(kSinglePayloadAt) - padding;
    }
    m_pScan += kSinglePayloadAt - 4;
    m_nLeft -= kSinglePayloadAt - 4;
    m_nPending = m_nPacketSize - kSinglePayloadAt;
    return Header::Parsed;
}

bool CAsfParser::CheckEnd() {
    const size_t k = ShiftEndBytes();
    if (k == 0) return true;
    if (k == 1) return (m_uScan & 0xFFu) == 0x10 || (m_uScan & 0xFFu) == 0x11;
    // With k = 3 the shift is 8, which puts the two earliest of the three bytes in the low 16
    // bits.
    const uint32_t lead = (m_uScan >> (8 * (k - 2))) & 0xFFFFu;
    return lead == kSinglePayload || lead == kMultiplePayloads;
}

int CAsfParser::Input(const uint8_t* pData, size_t n) {
    CStreamParser::Input(pData, n);
    m_nStaged = 0;
    // The qualified call is needed: this class's own NextFrame would read the inner parser and
    // leave the packets unread.
    while (const FRAME_INFO* rec = CStreamParser::NextFrame()) {
        if (rec->nPayloadLength != 0) StagePacket(*rec);
    }
    // All of this input's payloads in one go, so that every frame they complete stays valid
    // until the next input.
    return m_inner.Input(m_stage.data(), m_nStaged);
}

void CAsfParser::StagePayload(uint32_t stream, const uint8_t* p, size_t n) {
    const bool bVideo = stream == m_nVideoStream;
    const size_t need = n + (bVideo ? 0 : kAudioHeader);
    if (m_nStaged + need > m_stage.size()) m_stage.resize(m_nStaged + need + kStageSlack);
    // Taken after the resize, which may move the buffer.
    uint8_t* dst = m_stage.data() + m_nStaged;
    if (!bVideo) {
        std::memcpy(dst, kAudioHeaderBytes, sizeof kAudioHeaderBytes);
        // Low byte first: a length of 300 is stored as 2C 01. Two bytes suffice because a packet
        // has at most 65535 bytes.
        dst[6] = static_cast<uint8_t>(n);
        dst[7] = static_cast<uint8_t>(n >> 8);
        dst += kAudioHeader;
    }
    std::memcpy(dst, p, n);
    m_nStaged += need;
}

void CAsfParser::StagePacket(const FRAME_INFO& rec) {
    const uint8_t* const b = rec.pFrame;
    // The payloads end where the padding begins; ParseHeader checked the padding.
    const size_t end = m_nPacketSize - ReadLE16(b + kPaddingAt);
    if ((b[0] & 1u) == 0) {
        StagePayload(b[kPayloadFlagsAt] & 0x1Fu, rec.pPayload, rec.nPayloadLength);
        return;
    }
    const uint32_t count = b[kPayloadFlagsAt] & 0x1Fu;
    size_t at = kMultiplePayloadsAt;
    for (uint32_t i = 0; i < count; ++i) {
        // The first payload's data starts at 11 + 15 + 2 = 28. This check also keeps end - data
        // below from wrapping.
        if (at + kPayloadHeader + kLengthField > end) return;
        const size_t len = ReadLE16(b + at + kPayloadHeader);
        const size_t data = at + kPayloadHeader + kLengthField;
        if (len > end - data) return;  // the rest of the packet cannot be trusted
        StagePayload(b[at] & 0x7Fu, b + data, len);
        at = data + len;
    }
}

FRAME_INFO* CAsfParser::NextFrame() {
    FRAME_INFO* rec = m_inner.NextFrame();
    // The devices' ASF carries MPEG-4 part 2 behind the private video headers.
    if (rec != nullptr && rec->nType == kFrameTypeVideo) rec->nEncodeType = kEncodeMpeg4;
    return rec;
}

void CAsfParser::Reset(int mode) {
    // Mode 2 changes nothing here; other modes go to both parsers, as each keeps its own state.
    if (mode == 2) return;
    CStreamParser::Reset(mode);
    m_inner.Reset(mode);
    m_nStaged = 0;
}
