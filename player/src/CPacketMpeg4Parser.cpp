/*
 * Unwraps a packetised stream with two parsers in series. The base class assembles whole packets
 * through the overridden IsStartCode, ParseHeader and CheckEnd; HandlePacket then feeds video
 * slices to m_inner and queues audio there too, so NextFrame draws both from one place. Packet
 * numbers decide whether m_inner may carry on with its unfinished data, and m_nReady counts what
 * one Input call has produced.
 */
#include "CPacketMpeg4Parser.h"

namespace {

constexpr uint32_t kVideoPacket = 0x000001F2u;
constexpr uint32_t kAudioPacket = 0x000001F0u;

}  // namespace

CPacketMpeg4Parser::CPacketMpeg4Parser(uint8_t* pHolding, size_t nHoldingSize)
    : CStreamParser(nullptr, kPacketHolding),
      m_inner(pHolding, CMpeg4EsParser::Mode::Packet, nullptr, nHoldingSize) {}

bool CPacketMpeg4Parser::IsStartCode(uint32_t code) const {
    return code == kVideoPacket || code == kAudioPacket;
}

CStreamParser::Header CPacketMpeg4Parser::ParseHeader() {
    // The start code is already behind m_pScan, so 12 more bytes are needed; returning here
    // changes nothing.
    if (m_nLeft < kHeaderSize - 4) return Header::Incomplete;
    const uint8_t* const b = m_pScan - 4;
    FRAME_INFO& rec = *m_pCur;
    rec.pPayload = b + kHeaderSize;
    if (b[3] == 0xF2) {
        // Both dimensions are in units of 16 pixels: bits 3 to 8 hold the width, bits 9 to 15 the
        // height. 0x24B0 gives 22 and 18, hence 352 x 288.
        const uint32_t size = ReadLE16(b + 6);
        rec.nType = kFrameTypeVideo;
        rec.nEncodeType = kEncodeMpeg4;
        rec.nFrameRate = b[5] >> 3;
        rec.nWidth = ((size >> 3) & 0x3Fu) * 16;
        rec.nHeight = ((size >> 9) & 0x7Fu) * 16;
        // The packet's number travels in the reserved field: these records never leave the
        // parser.
        rec.nReserved = ReadLE32(b + 12);
        rec.nPayloadLength = kSliceSize;
        m_nPending = kSliceSize;
    } else {
        const uint32_t len = ReadLE16(b + 6);
        rec.nType = kFrameTypeAudio;
        rec.nEncodeType = b[4];
        rec.nAudioSampleRate = SampleRateFromCode(b[5]);
        rec.nAudioBits = AudioBitsForEncode(b[4]);
        rec.nAudioChannels = 1;
        rec.nPayloadLength = len;
        m_nPending = len;
    }
    rec.nFrameLength = static_cast<uint32_t>(kHeaderSize + m_nPending);
    m_pScan += kHeaderSize - 4;
    m_nLeft -= kHeaderSize - 4;
    return Header::Parsed;
}

bool CPacketMpeg4Parser::CheckEnd() {
    const size_t k = ShiftEndBytes();
    if (k == 0) return true;
    // The two codes differ only in their last byte, so comparing up to three bytes with the video
    // code covers audio as well.
    if (k < 4) return EndMatches(k, kVideoPacket);  // 00, 00 00, 00 00 01
    return IsStartCode(m_uScan);
}

int CPacketMpeg4Parser::Input(const uint8_t* pData, size_t n) {
    // Every frame of the last input has been taken: the inner parser may reuse its records and
    // move its unfinished frame now.
    m_inner.BeginRound();
    m_nReady = 0;
    CStreamParser::Input(pData, n);
    while (const FRAME_INFO* rec = CStreamParser::NextFrame()) HandlePacket(*rec);
    return m_nReady;
}

void CPacketMpeg4Parser::DropInner() {
    m_inner.Reset(0);
    m_bSeqKnown = false;
    m_nLastSeq = 0;
    m_nReady = 0;
}

void CPacketMpeg4Parser::HandlePacket(const FRAME_INFO& rec) {
    if (rec.nType == kFrameTypeAudio) {
        if (rec.nPayloadLength == 0) {
            DropInner();
            return;
        }
        m_inner.QueueCopy(rec);
        ++m_nReady;
        return;
    }
    const uint32_t seq = rec.nReserved;
    if (!m_bSeqKnown) {
        m_inner.Reset(0);
        SetSequence(seq);
    }
    // After packet 7, both 7 and 8 pass. A 9 is thrown away along with the inner state, and the
    // next video packet starts a new sequence whatever its number.
    if ((seq != m_nLastSeq && seq != m_nLastSeq + 1) || rec.nPayloadLength == 0) {
        DropInner();
        return;
    }
    m_nLastSeq = seq;
    FRAME_INFO tmpl{};
    tmpl.nWidth = rec.nWidth;
    tmpl.nHeight = rec.nHeight;
    tmpl.nFrameRate = rec.nFrameRate;
    m_inner.SetTemplate(tmpl);
    m_nReady += m_inner.Input(rec.pPayload, kSliceSize);
}

FRAME_INFO* CPacketMpeg4Parser::NextFrame() { return m_inner.NextFrame(); }

void CPacketMpeg4Parser::Reset(int mode) {
    if (mode == 2) return;
    CStreamParser::Reset(mode);
    m_inner.Reset(mode);
    m_nReady = 0;
}
