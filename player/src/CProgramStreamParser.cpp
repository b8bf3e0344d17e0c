/*
 * Turns an MPEG program stream into video and audio frame records, working as the format part of
 * the base class's scan loop. ParseHeader finds the packet behind a pack, or takes a bare video
 * packet, and tells the base how many payload bytes to collect. CheckEnd then looks at what
 * follows the payload and passes the record to Complete, which fills in the format or gathers a
 * long frame from several packets in a join area. The joining state lasts from packet to packet,
 * so records have to be completed in stream order.
 */
#include "CProgramStreamParser.h"

#include <cstring>

#include "Mpeg4HeaderHints.h"
#include "Mpeg4VolReader.h"

namespace {

// These two are whole codes as the scan register holds them; the four one-byte values below are
// compared with the last byte alone, after IsCodePrefix.
constexpr uint32_t kPackCode = 0x000001BAu;
constexpr uint32_t kVideoPesCode = 0x000001E0u;
constexpr uint8_t kSystemHeader = 0xBB;
constexpr uint8_t kStreamMap = 0xBC;
constexpr uint8_t kVideoStream = 0xE0;
constexpr uint8_t kAudioStream = 0xC0;
constexpr size_t kPesFixedHeader = 9;  // start code, length, two flag bytes, header length
// Continuation payloads of these lengths mean that more of the frame follows.
constexpr uint32_t kContinuesA = 65510;
constexpr uint32_t kContinuesB = 65512;
constexpr uint32_t kImageModePs = 1;
constexpr uint32_t kLongAudioPayload = 288;
// A pack's headers (system header, map, a padding packet) fit in this; a pack whose video or
// audio packet is not found within it is not waited for any longer.
constexpr size_t kPackSearchLimit = 70000;

bool IsCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The bytes FF FC give 65532, the packet length that starts a join.
uint32_t ReadBE16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

}  // namespace

CProgramStreamParser::CProgramStreamParser(uint8_t* pHolding, size_t nHoldingSize)
    : CStreamParser(pHolding, nHoldingSize) {
    // Both areas are allocated up front, so joining a frame needs no allocation while parsing.
    m_join[0] = std::make_unique<uint8_t[]>(kJoinSize);
    m_join[1] = std::make_unique<uint8_t[]>(kJoinSize);
}

// The audio code is left out: an audio packet is found by ParseHeader's search behind a pack. The
// video code is needed because continuation packets come without a pack.
bool CProgramStreamParser::IsStartCode(uint32_t code) const {
    return code == kPackCode || code == kVideoPesCode;
}

void CProgramStreamParser::Reset(int mode) {
    if (mode == 2) return;
    CStreamParser::Reset(mode);
    m_bJoining = false;
    m_nJoinFill = 0;
    m_bCurContinues = false;
    m_nPackResume = 0;
    m_bPackIFrame = false;
}

CStreamParser::Header CProgramStreamParser::ParseHeader() {
    const uint8_t* const start = m_pScan - 4;
    const uint8_t* const end = m_pScan + m_nLeft;
    m_bCurContinues = false;
    // Without a pack there is no system header or map to mark an I-frame, so the packet counts as
    // a P-frame.
    if (start[3] == kVideoStream) return ParsePes(start, start, end, false);

    // A pack: what follows it up to its first video or audio PES packet.
    bool bIFrame = false;
    const uint8_t* const limit =
        static_cast<size_t>(end - m_pScan) > kPackSearchLimit ? m_pScan + kPackSearchLimit : end;
    const uint8_t* from = m_pScan;
    // The saved offset holds only for the same pack, which lies at the start of the holding buffer
    // once Input has compacted it.
    if (m_nPackResume > 0 && start == m_pHold && m_nPackResume <= static_cast<size_t>(limit - m_pScan)) {
        from = m_pScan + m_nPackResume;
        bIFrame = m_bPackIFrame;
    }
    // Used for one attempt only: if ParsePes below lacks bytes, the next attempt searches from the
    // pack's start and finds the I-frame mark again.
    m_nPackResume = 0;
    const uint8_t* p = from;
    // Reading a code takes four bytes. With 100 plain bytes after the pack code the search stops
    // at offset 97, and the last three are looked at again when more arrive.
    for (; limit - p >= 4; ++p) {
        if (!IsCodePrefix(p)) continue;
        const uint8_t c = p[3];
        if (c == kSystemHeader || c == kStreamMap) {
            bIFrame = true;
        } else if (c == 0xBA) {
            // A pack without video or audio: go on from the next one.
            m_pScan = p;
            return Header::NotAFrame;
        } else if (c == kVideoStream || c == kAudioStream) {
            return ParsePes(start, p, end, bIFrame);
        }
        // Together with the loop's own step this passes the whole four-byte code.
        p += 3;
    }
    if (limit != end) {
        // Three bytes back, since a code may straddle the limit.
        m_pScan = limit - 3;
        return Header::NotAFrame;
    }
    // Kept from this pack's start code on (see Keep in the scan loop): resume where this ended.
    m_nPackResume = static_cast<size_t>(p - m_pScan);
    m_bPackIFrame = bIFrame;
    return Header::Incomplete;
}

CStreamParser::Header CProgramStreamParser::ParsePes(const uint8_t* frame, const uint8_t* pes,
                                                     const uint8_t* end, bool bIFrame) {
    const size_t avail = static_cast<size_t>(end - pes);
    // Checked in two steps, because the header length in byte 8 may be read only once the fixed
    // header is there.
    if (avail < kPesFixedHeader) return Header::Incomplete;
    const uint32_t hdl = pes[8];
    if (avail < kPesFixedHeader + hdl) return Header::Incomplete;
    const uint32_t length = ReadBE16(pes + 4);
    // The length counts the two flag bytes, the header length byte and the header data; without
    // this test the subtraction below would wrap around.
    if (length < 3 + hdl) {
        // A length that cannot hold its own header: skip the packet's start code.
        m_pScan = pes + 4;
        return Header::NotAFrame;
    }
    const uint32_t payload = length - 3 - hdl;
    const uint8_t* const pPayload = pes + kPesFixedHeader + hdl;
    FRAME_INFO& rec = *m_pCur;
    rec.pPayload = pPayload;
    rec.nPayloadLength = payload;
    rec.nFrameLength = static_cast<uint32_t>(pPayload - frame) + payload;
    if (pes[3] == kVideoStream) {
        rec.nType = kFrameTypeVideo;
        rec.nEncodeType = kEncodeMpeg4;
        rec.nSubType = bIFrame ? kVideoI : kVideoP;
        rec.nImageMode = kImageModePs;
        // Byte 81 counts from the pack's start. If it has not arrived, the rate stays 0 and
        // ReadIFrame may supply one.
        if (bIFrame && frame[3] == 0xBA && static_cast<size_t>(end - frame) > kFrameRateAt) {
            rec.nFrameRate = frame[kFrameRateAt];
        }
        m_bCurContinues = (length == kJoinPacketLength);
    } else {
        rec.nType = kFrameTypeAudio;
        rec.nEncodeType = kAudioEncode;
    }
    // The payload need not be present yet: the scan loop compares m_nPending with m_nLeft and
    // waits for the rest.
    m_pScan = pPayload;
    m_nLeft = static_cast<size_t>(end - pPayload);
    m_nPending = payload;
    return Header::Parsed;
}

bool CProgramStreamParser::CheckEnd() {
    const size_t k = ShiftEndBytes();
    bool bOk;
    if (k == 0) {
        bOk = true;
    } else if (k < 4) {
        // At most three bytes are compared, and the video packet code begins with the same three.
        bOk = EndMatches(k, kPackCode);  // 00, 00 00, 00 00 01
    } else {
        bOk = IsStartCode(m_uScan);
    }
    Complete(*m_pCur, bOk);
    return bOk;
}

void CProgramStreamParser::MakeSkipped(FRAME_INFO& rec) {
    const FRAME_INFO kept = rec;
    rec = FRAME_INFO{};
    rec.pFrame = kept.pFrame;
    rec.pPayload = kept.pPayload;
    rec.nType = kFrameTypeData;
}

void CProgramStreamParser::DescribeJoined(FRAME_INFO& rec) const {
    const uint8_t* const area = m_join[m_nJoinArea].get();
    // The saved fields come first, because their pointers and lengths describe the first packet
    // alone and are replaced below.
    rec = m_joinFields;
    rec.pFrame = area;
    rec.pPayload = area + m_nJoinHeader;
    rec.nFrameLength = static_cast<uint32_t>(m_nJoinFill);
    rec.nPayloadLength = static_cast<uint32_t>(m_nJoinFill - m_nJoinHeader);
}

void CProgramStreamParser::StartJoining(const FRAME_INFO& rec) {
    // The other area: a frame joined earlier in this input may still be waiting to be taken.
    m_nJoinArea ^= 1;
    const size_t header = static_cast<size_t>(rec.pPayload - rec.pFrame);
    const size_t total = header + rec.nPayloadLength;
    if (total > kJoinSize) return;  // cannot happen: one PES packet is at most 64 KiB
    // Copied because the bytes rec points at may be gone by the next input. The headers come
    // along, so the frame still begins at its pack.
    std::memcpy(m_join[m_nJoinArea].get(), rec.pFrame, total);
    m_nJoinHeader = header;
    m_nJoinFill = total;
    m_joinFields = rec;
    m_bJoining = true;
}

void CProgramStreamParser::Complete(FRAME_INFO& rec, bool bOk) {
    // Audio returns before the joining state is touched, so an audio packet between two video
    // packets does not break a join.
    if (rec.nType == kFrameTypeAudio) {
        rec.nAudioChannels = 1;
        rec.nAudioBits = 16;
        rec.nAudioSampleRate = rec.nPayloadLength == kLongAudioPayload ? 32000 : 16000;
        return;
    }
    if (m_bJoining) {
        const uint32_t len = rec.nPayloadLength;
        if (!bOk || m_nJoinFill + len > kJoinSize) {
            // The joined frame cannot be completed: deliver it as damaged.
            DescribeJoined(rec);
            rec.nPayloadLength = 0;
            m_bJoining = false;
            return;
        }
        // Only the payload is appended, which leaves the joined payload contiguous.
        std::memcpy(m_join[m_nJoinArea].get() + m_nJoinFill, rec.pPayload, len);
        m_nJoinFill += len;
        // A packet of length 65532 carries 65510 bytes with 19 bytes of header data, or 65512 with
        // 17; another length ends the frame.
        if (len == kContinuesA || len == kContinuesB) {
            MakeSkipped(rec);
            return;
        }
        DescribeJoined(rec);
        m_bJoining = false;
        return;
    }
    if (rec.nSubType == kVideoI && !ReadIFrame(rec)) {
        MakeSkipped(rec);
        return;
    }
    // Runs after ReadIFrame, so that the size and time read there are saved with the joined frame.
    if (m_bCurContinues && bOk) {
        StartJoining(rec);
        MakeSkipped(rec);
    }
}

bool CProgramStreamParser::ReadIFrame(FRAME_INFO& rec) {
    const uint8_t* const payload = rec.pPayload;
    const uint8_t* const end = payload + rec.nPayloadLength;
    const uint8_t* vop = nullptr;
    for (const uint8_t* p = payload; end - p >= 4; ++p) {
        if (IsCodePrefix(p) && p[3] == 0xB6) {
            vop = p;
            break;
        }
    }
    if (vop == nullptr) return false;
    for (const uint8_t* p = payload; vop - p >= 4; ++p) {
        if (!IsCodePrefix(p)) continue;
        // Counted to the end of the payload, not to the VOP, as the bound for the readers below.
        const size_t avail = static_cast<size_t>(end - p);
        if (p[3] == 0x20 || p[3] == 0x21) {
            Mpeg4VolInfo info;
            if (ReadVideoObjectLayer(p, avail, info)) {
                rec.nWidth = info.nWidth;
                rec.nHeight = info.nHeight;
            } else {
                rec.nWidth = kVolFallbackWidth;
                rec.nHeight = kVolFallbackHeight;
            }
            // Only when the pack gave no rate. The upper five bits count: 0xC8 gives 25.
            if (rec.nFrameRate == 0 && avail > 9 && p[4] == 0x00 && p[5] == 0xCA) {
                rec.nFrameRate = p[9] >> 3;
            }
        } else if (p[3] == 0xB3) {
            uint32_t h = 0, m = 0, s = 0;
            if (GroupOfVopTime(p, avail, &h, &m, &s)) {
                rec.nHour = h;
                rec.nMinute = m;
                rec.nSecond = s;
                rec.nTimeOfDay = h * 3600 + m * 60 + s;
            }
        }
        p += 3;
    }
    return true;
}
