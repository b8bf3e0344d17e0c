/*
 * Reads the frame headers of a private start-code stream for the base class's scan loop.
 * ParseHeader picks the layout by the last byte of the code, BeginPayload sets the payload
 * position and length for the base to collect, and CheckEnd accepts the frame only if a boundary
 * can follow it. I-frames set the sequence number that the P-frames after them are checked
 * against.
 */
#include "CStartCodeParser.h"

namespace {

constexpr size_t kIFrameHeader = 16;
constexpr size_t kShortHeader = 8;

}  // namespace

CStartCodeParser::CStartCodeParser(uint8_t* pHolding, size_t nHoldingSize)
    : CStreamParser(pHolding, nHoldingSize) {}

bool CStartCodeParser::IsBoundaryByte(uint8_t b) {
    return b == 0xF0 || b == 0xF1 || (b >= 0xFA && b <= 0xFE);
}

bool CStartCodeParser::IsStartCode(uint32_t code) const {
    return (code & 0xFFFFFF00u) == 0x00000100u && IsBoundaryByte(static_cast<uint8_t>(code));
}

// The header is read: the record points at the payload that follows it, which the common
// assembly then collects (len bytes).
CStreamParser::Header CStartCodeParser::BeginPayload(FRAME_INFO& rec, const uint8_t* b, size_t header,
                                                     uint32_t len) {
    rec.pPayload = b + header;
    rec.nPayloadLength = len;
    rec.nFrameLength = len + header;
    // The scan position is already past the four code bytes, so a 16-byte header moves it by 12.
    m_pScan += header - 4;
    m_nLeft -= header - 4;
    m_nPending = len;
    return Header::Parsed;
}

CStreamParser::Header CStartCodeParser::ParseHeader() {
    const uint8_t* const b = m_pScan - 4;
    FRAME_INFO& rec = *m_pCur;
    switch (b[3]) {
        case 0xFC: {
            if (m_nLeft < kIFrameHeader - 4) return Header::Incomplete;
            rec.nCodecDetail = b[4];
            // The byte 0x39 gives rate 25 and image mode 1.
            rec.nFrameRate = b[5] & 0x1Fu;
            rec.nImageMode = b[5] >> 5;
            // Sizes come in units of eight: 44 stands for 352.
            rec.nWidth = uint32_t{b[6]} * 8;
            rec.nHeight = uint32_t{b[7]} * 8;
            SetDateTime(rec, ReadLE32(b + 8));
            const uint32_t len = ReadLE24(b + 12);
            // Taken without a check, so an I-frame restarts the count after a loss.
            SetSequence(b[15]);
            rec.nType = kFrameTypeVideo;
            rec.nSubType = kVideoI;
            rec.nEncodeType = kEncodeH264Private;
            return BeginPayload(rec, b, kIFrameHeader, len);
        }
        case 0xFD: {
            if (m_nLeft < kShortHeader - 4) return Header::Incomplete;
            const uint32_t len = ReadLE24(b + 4);
            // A gap in the count marks the frame damaged, and FinishCurrent then delivers it with
            // payload length 0.
            if (!ApplySequenceRule(b[7], true)) m_bDamaged = true;
            rec.nType = kFrameTypeVideo;
            rec.nSubType = kVideoP;
            rec.nEncodeType = kEncodeH264Private;
            return BeginPayload(rec, b, kShortHeader, len);
        }
        case 0xFA:
        case 0xF0: {
            // F0 carries the FA layout, as the MPEG-4 parser reads it.
            if (m_nLeft < kShortHeader - 4) return Header::Incomplete;
            const uint32_t len = ReadLE16(b + 6);
            rec.nType = kFrameTypeAudio;
            rec.nEncodeType = b[4];
            rec.nAudioSampleRate = SampleRateFromCode(b[5]);
            rec.nAudioBits = AudioBitsForEncode(b[4]);
            rec.nAudioChannels = 1;
            return BeginPayload(rec, b, kShortHeader, len);
        }
        default:
            // F1, FB, FE: no length to skip by; step over the code and find the next one.
            return Header::NotAFrame;
    }
}

bool CStartCodeParser::CheckEnd() {
    const size_t k = ShiftEndBytes();
    if (k == 0) return true;
    // Fewer than four bytes never reach the code's last byte, so F0 here stands for each of the
    // boundaries.
    if (k < 4) return EndMatches(k, 0x000001F0u);  // 00, 00 00, 00 00 01
    return IsStartCode(m_uScan);
}
