/*
 * Cuts an MPEG-4 part 2 byte stream into frames by watching for four-byte boundary codes, and
 * fills a FRAME_INFO for each. Input appends bytes to the holding buffer and scans them; each code
 * found goes to OnBoundary, which ends the open frame with FinishFrame and opens the next with
 * BeginFrame. Header fields of a plain I-frame are read when it opens, while audio and data fields
 * wait until the end is known. Finished records point into the buffer, so m_nLocked guards those
 * bytes until BeginRound recycles the records and moves the rest down.
 */
#include "CMpeg4EsParser.h"

#include <algorithm>
#include <cstring>

#include "Mpeg4HeaderHints.h"
#include "Mpeg4VolReader.h"

namespace {

constexpr uint32_t kVopCode = 0x000001B6u;
constexpr uint32_t kAudioCode = 0x000001F0u;
constexpr uint32_t kDataCode = 0x000001F1u;
constexpr uint32_t kAviAudioChunk = 0x30317762u;  // "01wb"

// These are last bytes, matched after 00 00 01 by MatchesAt and ReadIFrameHeaders; they are not
// boundaries, so they never end a frame.
constexpr uint8_t kVolCode = 0x20;
constexpr uint8_t kUserDataCode = 0xB2;
constexpr uint8_t kGroupOfVopCode = 0xB3;
constexpr uint8_t kVisualObjectSequenceCode = 0xB0;

constexpr size_t kAudioHeader = 8;
constexpr size_t kChunkHeader = 8;
// AVI audio chunks shorter than this are index entries or placeholders, not sound.
constexpr uint32_t kMinAviAudioChunk = 32;
constexpr uint32_t kAviAudioEncode = 31;
constexpr uint32_t kImageModePacket = 2;
// Bytes kept when no frame has begun, so that the headers before a first VOP that arrives with
// the next input are still found.
constexpr size_t kLookBackKeep = CMpeg4EsParser::kHeaderWindow + 4;
// A layer resolution up to this value is taken as a provisional rate: 25 ticks per second gives
// 25, while 30000 gives none.
constexpr uint32_t kMaxRateFromResolution = 100;
constexpr size_t kNoVop = static_cast<size_t>(-1);
constexpr uint32_t kCodingTypeB = 2;

uint32_t Gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// nFrameRate is the whole part (at least 1 for a rate above 0); the exact rate goes into
// nRateNum / nRateDen where it is not a whole number.
void SetRate(FRAME_INFO& rec, uint32_t num, uint32_t den) {
    // A zero on either side leaves the record's rate as it was.
    if (num == 0 || den == 0) return;
    const uint32_t g = Gcd(num, den);
    num /= g;
    den /= g;
    // 30000 / 1001 gives 29 here and keeps the exact pair below; 50 / 2 reduces to 25 / 1 and
    // needs no pair; 1 / 2 would give 0, so it is raised to 1.
    rec.nFrameRate = std::max<uint32_t>(1, num / den);
    if (den != 1) {
        rec.nRateNum = num;
        rec.nRateDen = den;
    } else {
        rec.nRateNum = rec.nRateDen = 0;
    }
}

// A record that carries nothing: the player skips records of frame length 0.
void MarkSkipped(FRAME_INFO& rec) {
    rec.nType = kFrameTypeData;
    rec.nSubType = 0;
    rec.nFrameLength = 0;
    rec.nPayloadLength = 0;
}

}  // namespace

CMpeg4EsParser::CMpeg4EsParser(uint8_t* pHolding, Mode mode, const FRAME_INFO* pTemplate,
                               size_t nHoldingSize)
    : CStreamParser(pHolding, nHoldingSize), m_mode(mode) {
    if (pTemplate != nullptr) m_template = *pTemplate;
}

bool CMpeg4EsParser::IsStartCode(uint32_t code) const {
    // The scan shifts bytes in from the right, so codes compare in stream order. The AVI chunk id
    // counts in AVI mode alone; elsewhere the same four bytes are ordinary content.
    return code == kVopCode || code == kAudioCode || code == kDataCode ||
           (m_mode == Mode::Avi && code == kAviAudioChunk);
}

void CMpeg4EsParser::Reset(int mode) {
    // Mode 2 keeps everything, including the unfinished frame and the time base. The other modes
    // clear both, but m_template survives.
    if (mode == 2) return;
    CStreamParser::Reset(mode);
    m_bHaveFrame = false;
    m_nFrameBegin = 0;
    m_nVopDistance = 0;
    m_nLookLow = 0;
    m_nLocked = 0;
    m_bFirstIFrame = false;
    m_nTimeResolution = 0;
    m_bCurRateFromTimes = false;
    m_nTimeBase = m_nLastTimeBase = 0;
    m_bHavePrevTicks = false;
    m_nPrevTicks = 0;
}

void CMpeg4EsParser::BeginRound() {
    // Records go back before the move below, because their pointers into the buffer are wrong once
    // the bytes shift.
    RecycleFinished();
    size_t keepFrom;
    if (m_bHaveFrame) {
        keepFrom = m_nFrameBegin;
    } else {
        // With 1000 bytes held and no open frame, the last 64 stay: the 60-byte header window plus
        // one start code.
        keepFrom = m_nHeld > kLookBackKeep ? m_nHeld - kLookBackKeep : 0;
    }
    if (keepFrom > 0) {
        std::memmove(m_pHold, m_pHold + keepFrom, m_nHeld - keepFrom);
        m_nHeld -= keepFrom;
        // Offsets into the buffer shift with the bytes; the min stops them at 0 instead of
        // wrapping. m_nVopDistance is relative to the frame's start and needs no change.
        m_nFrameBegin -= std::min(m_nFrameBegin, keepFrom);
        m_nLookLow -= std::min(m_nLookLow, keepFrom);
    }
    m_nLocked = 0;
}

// The structure alone is copied: its frame and payload pointers still refer to the source's bytes.
// The copy is not counted in m_nFinishedNow.
void CMpeg4EsParser::QueueCopy(const FRAME_INFO& rec) {
    FRAME_INFO* p = TakeRecord();
    *p = rec;
    QueueFinished(p);
}

void CMpeg4EsParser::DropUnfinished() {
    // m_pCur stays as the record of the next frame.
    m_bHaveFrame = false;
    // Bytes below m_nLocked belong to records finished in this round, so they must stay where they
    // are.
    m_nHeld = m_nLocked;
    m_nLookLow = m_nLocked;
    // The scan starts afresh, so that dropped bytes cannot combine with the next input into a
    // false start code.
    m_uScan = 0xFFFFFFFFu;
    m_nRegBytes = 0;
}

int CMpeg4EsParser::Input(const uint8_t* pData, size_t n) {
    // In packet mode several inputs share one round, and moving the buffer between them would
    // break records finished by the earlier ones.
    if (m_mode != Mode::Packet) BeginRound();
    m_nFinishedNow = 0;
    if (pData == nullptr || n == 0) return 0;
    if (m_nHeld + n >= m_nHoldSize) {
        DropUnfinished();
        if (m_nHeld + n >= m_nHoldSize) return 0;
    }
    std::memcpy(m_pHold + m_nHeld, pData, n);
    const size_t from = m_nHeld;
    m_nHeld += n;
    // m_uScan carries over between inputs, so a code split across two of them is still found; i -
    // 3 then lies in bytes kept from before.
    for (size_t i = from; i < m_nHeld; ++i) {
        m_uScan = (m_uScan << 8) | m_pHold[i];
        if (m_nRegBytes < 4) ++m_nRegBytes;
        if (m_nRegBytes == 4 && IsStartCode(m_uScan)) OnBoundary(i - 3, m_uScan);
    }
    return m_nFinishedNow;
}

// The caller ensures that four held bytes exist from this offset.
bool CMpeg4EsParser::MatchesAt(size_t at, uint8_t last) const {
    const uint8_t* p = m_pHold + at;
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == last;
}

void CMpeg4EsParser::OnBoundary(size_t codeAt, uint32_t code) {
    Boundary kind = Boundary::Vop;
    if (code == kAudioCode) {
        kind = Boundary::Audio;
    } else if (code == kDataCode) {
        kind = Boundary::Data;
    } else if (code == kAviAudioChunk) {
        kind = Boundary::AviAudio;
    }

    size_t start = codeAt;
    bool bIFrame = false;
    if (kind == Boundary::Vop) {
        // The headers that make this VOP an I-frame lie close before it, after the previous
        // boundary: a video object layer and, before that, a video object or sequence header.
        const size_t low =
            std::max(m_nLookLow, codeAt > kHeaderWindow ? codeAt - kHeaderWindow : 0);
        size_t vol = 0;
        bool bVol = false;
        // p is the end of the candidate code, so p - 4 stays at or above low. Going backwards
        // finds the layer nearest the VOP. For a VOP at 200 with the previous boundary ending at
        // 100, low is 140.
        for (size_t p = codeAt; p >= low + 4; --p) {
            if (MatchesAt(p - 4, kVolCode)) {
                vol = p - 4;
                bVol = true;
                break;
            }
        }
        if (bVol) {
            // A layer at 180 with a sequence header at 150 makes the frame start at 150. A layer
            // with no such header before it leaves the VOP a P-frame starting at its own code.
            for (size_t q = low; q + 4 <= vol; ++q) {
                if (MatchesAt(q, 0x00) || MatchesAt(q, 0x01) ||
                    MatchesAt(q, kVisualObjectSequenceCode)) {
                    start = q;  // the earliest header
                    bIFrame = true;
                    break;
                }
            }
        }
    }

    // A new I-frame's group header moves the time base only once it begins, so its VOP is not
    // compared with the frame before.
    if (m_bHaveFrame) FinishFrame(start, kind == Boundary::Vop && !bIFrame ? codeAt : kNoVop);
    // This must follow FinishFrame: reading the new headers can replace the time resolution and
    // base that the ended frame's VOP is still measured with.
    BeginFrame(start, kind, bIFrame, codeAt);
    m_nLookLow = codeAt + 4;
}

void CMpeg4EsParser::BeginFrame(size_t start, Boundary kind, bool bIFrame, size_t vopAt) {
    if (m_pCur == nullptr) {
        m_pCur = TakeRecord();
    } else {
        // A record left over from a dropped frame still holds that frame's fields.
        std::memset(m_pCur, 0, sizeof(*m_pCur));
    }
    m_bHaveFrame = true;
    m_nFrameBegin = start;
    m_curKind = kind;
    m_bCurRateFromTimes = false;
    // Audio and data fields are filled in by FinishFrame, once the frame's length can be checked.
    if (kind != Boundary::Vop) return;

    FRAME_INFO& rec = *m_pCur;
    rec.nType = kFrameTypeVideo;
    rec.nEncodeType = kEncodeMpeg4;
    if (bIFrame) {
        m_bFirstIFrame = true;
        m_nVopDistance = vopAt - start;
        rec.nSubType = kVideoI;
        // In packet and AVI modes the template supplies size and rate, so the stream's own headers
        // are parsed in plain mode alone.
        switch (m_mode) {
            case Mode::Packet:
                rec.nWidth = m_template.nWidth;
                rec.nHeight = m_template.nHeight;
                rec.nFrameRate = m_template.nFrameRate;
                rec.nYear = m_template.nYear;
                rec.nMonth = m_template.nMonth;
                rec.nDay = m_template.nDay;
                rec.nHour = m_template.nHour;
                rec.nMinute = m_template.nMinute;
                rec.nSecond = m_template.nSecond;
                rec.nTimeOfDay = m_template.nTimeOfDay;
                rec.nImageMode = kImageModePacket;
                break;
            case Mode::Avi:
                rec.nWidth = m_template.nWidth;
                rec.nHeight = m_template.nHeight;
                rec.nFrameRate = m_template.nFrameRate;
                rec.nRateNum = m_template.nRateNum;
                rec.nRateDen = m_template.nRateDen;
                break;
            case Mode::Plain:
                ReadIFrameHeaders(rec, start, vopAt);
                break;
        }
    } else {
        rec.nSubType = kVideoP;
    }
    // Remembered per frame, since m_bFirstIFrame may already have changed by the time the frame
    // ends.
    m_bCurBeforeFirstI = !m_bFirstIFrame;
}

void CMpeg4EsParser::ReadIFrameHeaders(FRAME_INFO& rec, size_t start, size_t vopAt) {
    uint32_t rate = 0;
    bool bDeviceRate = false;
    bool bVolRead = false;
    Mpeg4VolInfo vol;
    for (size_t p = start; p + 4 <= vopAt; ++p) {
        const uint8_t* b = m_pHold + p;
        if (b[0] != 0 || b[1] != 0 || b[2] != 1) continue;
        const size_t avail = vopAt - p;  // bytes of this header up to the VOP
        if (b[3] == kVolCode) {
            Mpeg4VolInfo info;
            if (ReadVideoObjectLayer(b, std::min(avail, kVolReadLimit), info)) {
                vol = info;
                bVolRead = true;
                rec.nWidth = info.nWidth;
                rec.nHeight = info.nHeight;
            } else {
                rec.nWidth = kVolFallbackWidth;
                rec.nHeight = kVolFallbackHeight;
            }
            bool bDevice = false;
            // A layer hint replaces any earlier rate. User data may then override it, unless the
            // hint was marked as a device's.
            const uint32_t hint = VolFrameRateHint(b + 4, avail - 4, &bDevice);
            if (hint != 0) {
                rate = hint;
                bDeviceRate = bDevice;
            }
        } else if (b[3] == kUserDataCode) {
            uint32_t r = 0;
            if (!bDeviceRate && UserDataFrameRate(b, avail, &r)) rate = r;
        } else if (b[3] == kGroupOfVopCode) {
            uint32_t h = 0, m = 0, s = 0;
            if (GroupOfVopTime(b, avail, &h, &m, &s)) {
                rec.nHour = h;
                rec.nMinute = m;
                rec.nSecond = s;
                rec.nTimeOfDay = h * 3600 + m * 60 + s;
                // The VOPs after a group header count their seconds from its time code.
                m_nTimeBase = m_nLastTimeBase = rec.nTimeOfDay;
            }
        }
        // Together with the loop's own step this passes the whole start code.
        p += 3;
    }
    if (bVolRead) m_nTimeResolution = vol.nTimeResolution;
    if (rate == 0 && bVolRead) {
        // Encoders other than the devices' state the rate only in the layer's timing: a fixed
        // increment, or else the VOPs' own times, read when the frame ends.
        if (vol.nFixedIncrement != 0) {
            SetRate(rec, vol.nTimeResolution, vol.nFixedIncrement);
            return;
        }
        m_bCurRateFromTimes = true;
        if (vol.nTimeResolution <= kMaxRateFromResolution) rate = vol.nTimeResolution;
    } else if (bVolRead && vol.nFixedIncrement != 0 &&
               rate == vol.nTimeResolution / vol.nFixedIncrement) {
        // A device layout that gave the whole part of the layer's own rate: keep it exact.
        SetRate(rec, vol.nTimeResolution, vol.nFixedIncrement);
        return;
    }
    rec.nFrameRate = rate;
}

bool CMpeg4EsParser::VopTicks(size_t vopAt, bool commit, int64_t& ticks) {
    Mpeg4VopTime t;
    if (m_nTimeResolution == 0 || vopAt >= m_nHeld ||
        !ReadVopTime(m_pHold + vopAt, m_nHeld - vopAt, m_nTimeResolution, t)) {
        return false;
    }
    uint32_t seconds;
    // With a time base of 10 and the previous one at 9, a modulo of 0 puts a B-VOP in second 9 and
    // a P-VOP in second 10.
    if (t.nCodingType == kCodingTypeB) {
        seconds = m_nLastTimeBase + t.nModulo;
    } else {
        seconds = m_nTimeBase + t.nModulo;
        if (commit) {
            m_nLastTimeBase = m_nTimeBase;
            m_nTimeBase = seconds;
        }
    }
    // Second 2 at 25 ticks per second with increment 5 gives 55.
    ticks = static_cast<int64_t>(seconds) * m_nTimeResolution + t.nIncrement;
    return true;
}

void CMpeg4EsParser::RateFromVopTimes(FRAME_INFO& rec, size_t vopAt, size_t nextVopAt) {
    int64_t now = 0;
    const bool bPrev = m_bHavePrevTicks;
    const int64_t prev = m_nPrevTicks;
    // Runs for every plain VOP, before the early return, because skipping one would leave the time
    // base behind for those that follow.
    m_bHavePrevTicks = VopTicks(vopAt, true, now);
    m_nPrevTicks = now;
    if (!m_bCurRateFromTimes || !m_bHavePrevTicks) return;
    int64_t next = 0;
    int64_t delta = 0;
    // The next VOP is only looked at; it moves the time base when its own frame finishes. Its time
    // can be unreadable or earlier than this one, and then the previous VOP serves.
    if (nextVopAt != kNoVop && VopTicks(nextVopAt, false, next) && next > now) {
        delta = next - now;
    } else if (bPrev && now > prev) {
        delta = now - prev;
    }
    // More than a second between pictures is a gap, not a rate.
    if (delta <= 0 || delta > static_cast<int64_t>(m_nTimeResolution)) return;
    // At 1000 ticks per second a distance of 40 gives 25. On the returns above, the provisional
    // rate from the headers stands.
    SetRate(rec, m_nTimeResolution, static_cast<uint32_t>(delta));
}

void CMpeg4EsParser::FinishFrame(size_t end, size_t nextVopAt) {
    FRAME_INFO* pRec = m_pCur;
    if (m_mode == Mode::Plain && m_curKind == Boundary::Vop) {
        const bool bI = pRec->nSubType == kVideoI;
        // An I-frame begins at its headers, so its VOP lies m_nVopDistance further on; a P-frame
        // begins at the VOP itself.
        RateFromVopTimes(*pRec, m_nFrameBegin + (bI ? m_nVopDistance : 0), nextVopAt);
    }
    m_pCur = nullptr;
    m_bHaveFrame = false;
    const uint8_t* b = m_pHold + m_nFrameBegin;
    const size_t len = end - m_nFrameBegin;
    pRec->pFrame = b;
    pRec->nFrameLength = static_cast<uint32_t>(len);
    switch (m_curKind) {
        case Boundary::Vop:
            pRec->pPayload = b;
            // Frames before the first I-frame keep their frame length but carry no payload.
            pRec->nPayloadLength = m_bCurBeforeFirstI ? 0 : static_cast<uint32_t>(len);
            break;
        case Boundary::Audio:
            FinishAudio(*pRec, b, len);
            break;
        case Boundary::Data:
            FinishData(*pRec, b, len);
            break;
        case Boundary::AviAudio:
            FinishAviAudio(*pRec, b, len);
            break;
    }
    QueueFinished(pRec);
    ++m_nFinishedNow;
    m_nLocked = end;
}

void CMpeg4EsParser::FinishAudio(FRAME_INFO& rec, const uint8_t* b, size_t len) {
    rec.nType = kFrameTypeAudio;
    rec.nAudioChannels = 1;
    rec.pPayload = b;
    const uint32_t plen = len >= kAudioHeader ? ReadLE16(b + 6) : 0;
    // The short-header test comes first, so the subtraction cannot wrap. A 168-byte frame has room
    // for exactly 160 bytes of sound.
    if (len < kAudioHeader || plen > len - kAudioHeader) {
        MarkSkipped(rec);
        return;
    }
    rec.nEncodeType = b[4];
    rec.nAudioSampleRate = SampleRateFromCode(b[5]);
    rec.nAudioBits = AudioBitsForEncode(b[4]);
    rec.pPayload = b + kAudioHeader;
    rec.nPayloadLength = plen;
}

void CMpeg4EsParser::FinishData(FRAME_INFO& rec, const uint8_t* b, size_t len) {
    rec.nType = kFrameTypeData;
    rec.pPayload = b;
    // Each subtype needs its fields within the bytes up to the next boundary.
    const size_t need = len < 5 ? 5 : (b[4] == 1 || b[4] == 2) ? 12 : b[4] == 6 ? 17 : 6;
    if (len < need) {
        MarkSkipped(rec);
        return;
    }
    rec.nSubType = b[4];
    switch (b[4]) {
        case 1:
        case 2:
            if (b[5] != 0) {
                rec.nImageMode = ReadLE16(b + 6);
                // Sizes here are in units of 16: 22 gives 352. Subtype 6 stores its values
                // unscaled.
                rec.nWidth = ReadLE16(b + 8) * 16;
                rec.nHeight = ReadLE16(b + 10) * 16;
            }
            rec.pPayload = b + 12;
            rec.nPayloadLength = static_cast<uint32_t>(len - 12);
            break;
        case 6:
            if (b[5] != 0) {
                rec.nYear = ReadLE16(b + 6);
                rec.nMonth = ReadLE16(b + 8);
                rec.nWidth = ReadLE16(b + 10);
                rec.nHeight = ReadLE16(b + 12);
                rec.nHour = b[14];
                rec.nMinute = b[15];
                rec.nSecond = b[16];
            }
            rec.nPayloadLength = static_cast<uint32_t>(len);
            break;
        default:
            rec.pPayload = b + 4;
            rec.nPayloadLength = 2;
            break;
    }
}

void CMpeg4EsParser::FinishAviAudio(FRAME_INFO& rec, const uint8_t* b, size_t len) {
    // A frame too short for the chunk header counts as chunk size 0 and is skipped, so len -
    // kChunkHeader further down cannot wrap.
    const uint32_t chunk = len >= kChunkHeader ? ReadLE32(b + 4) : 0;
    if (chunk < kMinAviAudioChunk) {
        // Index entries and placeholders name the chunk too: nothing to play.
        rec.nType = kFrameTypeData;
        rec.pPayload = b;
        rec.nFrameLength = 0;
        return;
    }
    rec.nType = kFrameTypeAudio;
    rec.nEncodeType = kAviAudioEncode;
    rec.nAudioChannels = 1;
    rec.nAudioSampleRate = m_template.nAudioSampleRate;
    rec.nAudioBits = m_template.nAudioBits;
    rec.pPayload = b + kChunkHeader;
    const uint32_t plen = chunk & 0xFFFFu;
    if (plen <= len - kChunkHeader) rec.nPayloadLength = plen;
}
