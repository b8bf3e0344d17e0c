/*
 * Parses ZXAV frames on top of CStreamParser. ParseHeader validates the header and extension,
 * fills the current FRAME_INFO and leaves the rest of the frame pending; CheckEnd then settles a
 * possible text record and looks for the next magic. Two values outlive a single step: the encode
 * type of the last accepted I-frame, which P- and B-frames inherit, and the text flag that
 * ParseHeader sets for CheckEnd.
 */
#include "CZxavParser.h"

#include <cstring>

namespace {

constexpr uint8_t kKindIFrame = 0xFD;
constexpr uint8_t kKindPFrame = 0xFC;
constexpr uint8_t kKindBFrame = 0xFE;
constexpr uint8_t kKindAudio = 0xF0;
constexpr uint8_t kKindData = 0xF1;
constexpr uint8_t kItemPicture = 0x80;
constexpr uint8_t kItemEncoding = 0x81;
constexpr size_t kTextHeader = 12;  // "TEXT", 4 bytes, 32-bit length

}  // namespace

CZxavParser::CZxavParser(uint8_t* pHolding, size_t nHoldingSize)
    : CStreamParser(pHolding, nHoldingSize) {}

bool CZxavParser::IsStartCode(uint32_t code) const { return code == kMagic; }

bool CZxavParser::ChecksumOk(const uint8_t* p) {
    uint32_t sum = 0;
    // The sum is at most 23 * 255 = 5865, so it cannot overflow; a sum of 0x3A7 needs 0xA7 in byte
    // 23.
    for (size_t i = 0; i < 23; ++i) sum += p[i];
    return (sum & 0xFFu) == p[23];
}

void CZxavParser::Reset(int mode) {
    CStreamParser::Reset(mode);
    // The inherited encode type survives a reset in any mode, so P-frames that follow still get a
    // codec.
    if (mode != 2) m_bTextCandidate = false;
}

CStreamParser::Header CZxavParser::ParseHeader() {
    // m_pScan stands just past the four magic bytes, so b is the start of the header and only 20
    // more bytes are needed. Incomplete is returned before any scan state changes, so the header
    // can be parsed again when more data is there.
    const uint8_t* const b = m_pScan - 4;
    if (m_nLeft < kHeaderSize - 4) return Header::Incomplete;
    if (!ChecksumOk(b)) return Header::NotAFrame;
    const size_t ext = b[22];
    if (m_nLeft < kHeaderSize - 4 + ext) return Header::Incomplete;
    const uint32_t frameLength = ReadLE32(b + 12);
    // The lower bound keeps the payload subtraction below from wrapping. With an 8-byte extension
    // the least length is 40, an empty payload; a length of 1040 gives 1000 payload bytes and 1016
    // pending.
    if (frameLength < kHeaderSize + ext + kTrailerSize || frameLength > kDamagedPayload) {
        return Header::NotAFrame;
    }
    const uint8_t* const x = b + kHeaderSize;
    FRAME_INFO& rec = *m_pCur;
    rec.pPayload = x + ext;
    rec.nPayloadLength = frameLength - static_cast<uint32_t>(kHeaderSize + ext + kTrailerSize);
    rec.nFrameLength = frameLength;
    SetDateTime(rec, ReadLE32(b + 16));
    const uint32_t seq = ReadLE32(b + 8);
    m_bTextCandidate = false;
    Header result = Header::Parsed;

    switch (b[4]) {
        case kKindIFrame: {
            const uint8_t* pic = nullptr;
            const uint8_t* enc = nullptr;
            // The picture and encoding items are 4 bytes each and may come in either order. They
            // are set together or not at all, so testing enc alone also covers pic.
            if (ext >= 8) {
                if (x[0] == kItemPicture && x[4] == kItemEncoding) {
                    pic = x;
                    enc = x + 4;
                } else if (x[0] == kItemEncoding && x[4] == kItemPicture) {
                    enc = x;
                    pic = x + 4;
                }
            }
            uint32_t encode = kEncodeNone;
            if (enc != nullptr) {
                switch (enc[2]) {
                    case 1:
                        encode = kEncodeMpeg4;
                        break;
                    case 2:
                        encode = kEncodeH264;
                        rec.nCodecDetail = 2;
                        break;
                    case 8:
                        encode = kEncodeH264Private;
                        rec.nCodecDetail = 1;
                        break;
                    default:
                        // Not in the table (H.265 cameras write their own values): the
                        // decoders tell the codec from the bitstream.
                        rec.nCodecDetail = enc[2];
                        break;
                }
            }
            if (enc == nullptr) {
                // Unknown layout: no size or rate to show it by; its frame length lets us
                // step over it.
                result = Header::Discard;
                break;
            }
            rec.nType = kFrameTypeVideo;
            rec.nSubType = kVideoI;
            rec.nEncodeType = encode;
            // Remembered even when it is kEncodeNone, so later P- and B-frames carry the same
            // unknown codec.
            m_nEncodeType = encode;
            // Codes 0, 1 and 2 become 2, 1 and 0; larger ones pass unchanged. Sizes are in units
            // of 8 pixels, so 240 and 135 mean 1920 x 1080.
            rec.nImageMode = pic[1] <= 2 ? 2u - pic[1] : pic[1];
            rec.nWidth = uint32_t{pic[2]} * 8;
            rec.nHeight = uint32_t{pic[3]} * 8;
            rec.nFrameRate = enc[3];
            // An I-frame sets the sequence number outright, whereas P- and B-frames are checked
            // against it and mark damage when the rule fails.
            SetSequence(seq);
            break;
        }
        case kKindPFrame:
        case kKindBFrame:
            rec.nType = kFrameTypeVideo;
            rec.nSubType = b[4] == kKindPFrame ? kVideoP : kVideoB;
            rec.nEncodeType = m_nEncodeType;
            if (!ApplySequenceRule(seq, false)) m_bDamaged = true;
            break;
        case kKindAudio:
            rec.nType = kFrameTypeAudio;
            if (ext >= 4) {
                rec.nAudioChannels = x[1];
                // Code 10 is stored as 22 and others are kept. This must come before the sample
                // bits, which are looked up from the stored value.
                rec.nEncodeType = x[2] == 10 ? 22u : x[2];
                rec.nAudioSampleRate = SampleRateFromCode(x[3]);
                rec.nAudioBits = AudioBitsForEncode(rec.nEncodeType);
            } else {
                // No room for the audio fields: nothing to decode it by.
                rec.nType = kFrameTypeData;
            }
            break;
        case kKindData:
            rec.nType = kFrameTypeData;
            if (b[5] == 6) {
                m_bTextCandidate = true;  // decided once the payload is here
            } else if (b[5] == 5) {
                rec.nSubType = kDataInfo;
            }
            break;
        default:
            rec.nType = kFrameTypeData;
            break;
    }
    // The extension, payload and trailer follow the 24-byte header.
    m_pScan += kHeaderSize - 4;
    m_nLeft -= kHeaderSize - 4;
    // Pending bytes include the extension and trailer, not just the payload.
    m_nPending = frameLength - kHeaderSize;
    return result;
}

// The length test comes first so that subtracting the 12-byte prefix cannot wrap. In a 100-byte
// payload the text may be up to 88 bytes; a text of 80 moves the pointer on by 12 and sets the
// length to 80, dropping the last 8.
void CZxavParser::CompleteText(FRAME_INFO& rec) {
    if (rec.nPayloadLength < kTextHeader || std::memcmp(rec.pPayload, "TEXT", 4) != 0) return;
    const uint32_t textLength = ReadLE32(rec.pPayload + 8);
    // A length that does not fit leaves a plain data frame; so does an empty text, whose
    // payload length 0 would read as a damaged frame.
    if (textLength == 0 || textLength > rec.nPayloadLength - kTextHeader) return;
    rec.nSubType = kDataText;
    rec.pPayload += kTextHeader;
    rec.nPayloadLength = textLength;
}

bool CZxavParser::CheckEnd() {
    if (m_bTextCandidate && m_pCur != nullptr) CompleteText(*m_pCur);
    // Cleared whether or not the text was accepted, so the record is not stripped twice.
    m_bTextCandidate = false;
    const size_t k = ShiftEndBytes();
    return EndMatches(k, kMagic);
}
