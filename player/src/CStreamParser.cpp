/*
 * Cuts a byte stream that arrives in blocks of any size into frame records, leaving the format to
 * IsStartCode, ParseHeader and CheckEnd of the derived class. Input first completes a frame left
 * pending or puts held bytes in front of the new block, then ScanLoop looks for start codes,
 * measures each frame and checks what follows it. Bytes of an unfinished frame wait in the holding
 * buffer, and finished records queue up for NextFrame. Records point into the caller's block or
 * the holding buffer, so they have to be used before the next Input and while that block is
 * unchanged.
 */
#include "player/CStreamParser.h"

#include <algorithm>
#include <cstring>
#include <new>

CStreamParser::CStreamParser(uint8_t* pHolding, size_t nHoldingSize)
    : m_pHold(pHolding),
      m_nHoldSize(nHoldingSize),
      m_nHoldLimit(nHoldingSize),
      m_nHoldStart(0),
      m_nHeld(0),
      m_nPending(0),
      m_uScan(0xFFFFFFFFu),
      m_nRegBytes(0),
      m_pScan(nullptr),
      m_nLeft(0),
      m_pCur(nullptr),
      m_bDamaged(false),
      m_bSeqKnown(false),
      m_nLastSeq(0) {
    // A buffer passed in is neither owned nor grown. An own buffer starts small and may grow up to
    // m_nHoldLimit.
    if (m_pHold == nullptr) {
        m_nHoldSize = std::min(nHoldingSize, kHoldingInitial);
        m_ownedHold = std::make_unique<uint8_t[]>(m_nHoldSize);
        m_pHold = m_ownedHold.get();
    }
    // m_records owns the records, while m_pool is a ring of pointers to the free ones. Each record
    // is allocated singly, so its address survives growth of the vector.
    m_records.reserve(kInitialPool);
    m_pool.reserve(kInitialPool);
    for (size_t i = 0; i < kInitialPool; ++i) {
        m_records.push_back(std::make_unique<FRAME_INFO>());
        m_pool.push_back(m_records.back().get());
    }
    m_nPoolCount = kInitialPool;
    m_finished.reserve(kInitialPool);
}

CStreamParser::~CStreamParser() = default;

FRAME_INFO* CStreamParser::TakeRecord() {
    FRAME_INFO* pRec;
    if (m_nPoolCount == 0) {
        // Only a burst of more small frames than ever before in one input gets here.
        m_records.push_back(std::make_unique<FRAME_INFO>());
        pRec = m_records.back().get();
    } else {
        // The record free for longest goes first, which keeps those just handed out by NextFrame
        // intact for as long as possible.
        pRec = m_pool[m_nPoolHead];
        m_nPoolHead = (m_nPoolHead + 1) % m_pool.size();
        --m_nPoolCount;
    }
    // Parsers rely on this: a field that they do not set reads as 0.
    std::memset(pRec, 0, sizeof(*pRec));
    return pRec;
}

void CStreamParser::ReturnRecord(FRAME_INFO* pRec) {
    // Happens when TakeRecord has made extra records. A ring c d a b with its head at 2 becomes a
    // b c d, and the new record goes behind d.
    if (m_nPoolCount == m_pool.size()) {
        // Ring is full: straighten it, then grow at the back.
        std::rotate(m_pool.begin(), m_pool.begin() + static_cast<std::ptrdiff_t>(m_nPoolHead),
                    m_pool.end());
        m_nPoolHead = 0;
        m_pool.push_back(pRec);
    } else {
        m_pool[(m_nPoolHead + m_nPoolCount) % m_pool.size()] = pRec;
    }
    ++m_nPoolCount;
}

void CStreamParser::QueueFinished(FRAME_INFO* pRec) { m_finished.push_back(pRec); }

void CStreamParser::RecycleFinished() {
    // Starts at the head because NextFrame has already returned the records before it; returning
    // one twice would hand it out for two frames.
    for (size_t i = m_nFinishedHead; i < m_finished.size(); ++i) ReturnRecord(m_finished[i]);
    m_finished.clear();
    m_nFinishedHead = 0;
}

FRAME_INFO* CStreamParser::NextFrame() {
    if (m_nFinishedHead >= m_finished.size()) {
        m_finished.clear();
        m_nFinishedHead = 0;
        return nullptr;
    }
    FRAME_INFO* pRec = m_finished[m_nFinishedHead++];
    // Back to the pool at once: the record stays intact until the pool has cycled.
    ReturnRecord(pRec);
    return pRec;
}

// Records passed over on the way to the I-frame are gone for the caller.
FRAME_INFO* CStreamParser::NextKeyFrame() {
    for (;;) {
        FRAME_INFO* pRec = NextFrame();
        if (pRec == nullptr) return nullptr;
        if (pRec->nType == kFrameTypeVideo && pRec->nSubType == kVideoI) return pRec;
    }
}

void CStreamParser::Reset(int mode) {
    if (mode == 2) return;
    ClearState();
}

// Forgets the held bytes, the frame in progress and the undelivered records, but keeps the holding
// buffer at the size it has grown to.
void CStreamParser::ClearState() {
    RecycleFinished();
    if (m_pCur != nullptr) {
        ReturnRecord(m_pCur);
        m_pCur = nullptr;
    }
    m_nHoldStart = 0;
    m_nHeld = 0;
    m_nLockedEnd = 0;
    m_nPending = 0;
    m_uScan = 0xFFFFFFFFu;
    m_nRegBytes = 0;
    m_pScan = nullptr;
    m_nLeft = 0;
    m_bDamaged = false;
    m_bCurDiscard = false;
    m_bSeqKnown = false;
    m_nLastSeq = 0;
}

// Accepts a repeated number or the next one; with one byte, 0 follows 255. The new number is
// stored even after a mismatch, so a single gap is reported once. The first number after a reset
// passes.
bool CStreamParser::ApplySequenceRule(uint32_t s, bool bOneByte) {
    bool bOk = true;
    if (m_bSeqKnown) {
        const uint32_t next = bOneByte ? ((m_nLastSeq + 1) & 0xFFu) : m_nLastSeq + 1;
        bOk = (s == m_nLastSeq || s == next);
    }
    m_bSeqKnown = true;
    m_nLastSeq = s;
    return bOk;
}

void CStreamParser::SetSequence(uint32_t s) {
    m_bSeqKnown = true;
    m_nLastSeq = s;
}

// Loads up to four bytes after a payload into the emptied scan register and returns how many there
// were. They stay in the register, so ScanLoop recognises the next start code without reading it
// again.
size_t CStreamParser::ShiftEndBytes() {
    m_uScan = 0xFFFFFFFFu;
    m_nRegBytes = 0;
    while (m_nRegBytes < 4 && m_nLeft > 0) {
        m_uScan = (m_uScan << 8) | *m_pScan++;
        --m_nLeft;
        ++m_nRegBytes;
    }
    return m_nRegBytes;
}

bool CStreamParser::EndMatches(size_t k, uint32_t code) const {
    if (k == 0) return true;
    if (k >= 4) return m_uScan == code;
    // For k = 3 and code 0x000001BA the mask is 0xFFFFFF and the code shifts down to 1, so the
    // bytes must be 00 00 01. Four bytes are handled above because a shift by 32 is undefined.
    const uint32_t mask = (1u << (8 * k)) - 1;
    return (m_uScan & mask) == (code >> (8 * (4 - k)));
}

uint32_t CStreamParser::SampleRateFromCode(uint32_t code) {
    switch (code) {
        case 1:
            return 4000;
        case 3:
            return 11025;
        case 4:
            return 16000;
        case 5:
            return 20000;
        case 6:
            return 22050;
        case 7:
            return 32000;
        case 8:
            return 44100;
        case 9:
            return 48000;
        default:
            return 8000;
    }
}

uint32_t CStreamParser::AudioBitsForEncode(uint32_t encode) {
    return (encode == 7 || encode == 30) ? 8 : 16;
}

void CStreamParser::SetDateTime(FRAME_INFO& rec, uint32_t word) {
    // From the low end the fields take 6, 6, 5, 5, 4 and 6 bits, so the year runs from 2000 to
    // 2063.
    rec.nSecond = word & 0x3F;
    rec.nMinute = (word >> 6) & 0x3F;
    rec.nHour = (word >> 12) & 0x1F;
    rec.nDay = (word >> 17) & 0x1F;
    rec.nMonth = (word >> 22) & 0x0F;
    rec.nYear = 2000 + (word >> 26);
}

void CStreamParser::CompactHolding() {
    if (m_nHoldStart == 0) return;
    // The two ranges may overlap, hence memmove. The pending record points into these bytes and
    // moves by the same distance.
    if (m_nHeld > 0) std::memmove(m_pHold, m_pHold + m_nHoldStart, m_nHeld);
    if (m_pCur != nullptr) {
        m_pCur->pFrame -= m_nHoldStart;
        m_pCur->pPayload -= m_nHoldStart;
    }
    m_nHoldStart = 0;
}

void CStreamParser::AppendHeld(const uint8_t* p, size_t n) {
    // Callers checked m_nHeld + n against the capacity; the kept bytes start at offset 0.
    std::memcpy(m_pHold + m_nHeld, p, n);
    m_nHeld += n;
}

// Holds n bytes from p for the next input. They may lie in the caller's block, which is not relied
// on after Input returns.
void CStreamParser::Keep(const uint8_t* p, size_t n) {
    if (p >= m_pHold && p < m_pHold + m_nHoldSize) {
        // Already in the holding buffer: keep it where it lies.
        m_nHoldStart = static_cast<size_t>(p - m_pHold);
        m_nHeld = n;
        return;
    }
    if (m_nLockedEnd + n > m_nHoldSize) {
        // A frame finished in this input still fills the buffer: the bytes after it (the next
        // frame's start) go to a new buffer rather than being lost with that frame.
        KeepFrame(p, n, n);
        return;
    }
    // Goes behind the frame finished in this input, whose record still points at the bytes before
    // m_nLockedEnd.
    uint8_t* pDest = m_pHold + m_nLockedEnd;
    std::memcpy(pDest, p, n);
    // Only a frame waiting for payload has pointers to carry over; they keep their distance from
    // p.
    if (m_pCur != nullptr && m_nPending > 0) {
        m_pCur->pPayload = pDest + (m_pCur->pPayload - p);
        m_pCur->pFrame = pDest + (m_pCur->pFrame - p);
    }
    m_nHoldStart = m_nLockedEnd;
    m_nHeld = n;
}

// nNeed must not exceed m_nHoldLimit, or the loop would not end; both callers check this first.
// From 1000 with limit 3600 and need 3500 the steps are 2000 and 3600.
size_t CStreamParser::GrownCapacity(size_t nNeed) const {
    // Doubling, so a frame that grows block by block copies its bytes a few times only.
    size_t cap = m_nHoldSize;
    while (cap < nNeed) cap = cap > m_nHoldLimit / 2 ? m_nHoldLimit : cap * 2;
    return cap;
}

// Keeps the n bytes present of a frame that will need nNeed in all, growing the buffer now so that
// later blocks can be appended unchecked. Failure shows as m_nHeld being 0, which ScanLoop tests.
void CStreamParser::KeepFrame(const uint8_t* p, size_t n, size_t nNeed) {
    const bool inHold = p >= m_pHold && p < m_pHold + m_nHoldSize;
    // Bytes already in the buffer may start late in it; CompactHolding moves them to the front
    // before more are appended.
    if (nNeed <= m_nHoldSize && (inHold || m_nLockedEnd + n <= m_nHoldSize)) {
        Keep(p, n);
        return;
    }
    m_nHeld = 0;
    if (!m_ownedHold || nNeed > m_nHoldLimit) return;
    const size_t cap = GrownCapacity(nNeed);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[cap]);
    if (!grown) return;
    std::memcpy(grown.get(), p, n);
    if (m_pCur != nullptr && m_nPending > 0) {
        m_pCur->pPayload = grown.get() + (m_pCur->pPayload - p);
        m_pCur->pFrame = grown.get() + (m_pCur->pFrame - p);
    }
    // Retired rather than freed, since records finished in this input may still point into the old
    // buffer. Input releases it next time.
    m_retiredHold = std::move(m_ownedHold);
    m_ownedHold = std::move(grown);
    m_pHold = m_ownedHold.get();
    m_nHoldSize = cap;
    m_nHoldStart = 0;
    m_nHeld = n;
}

// Input calls this after recycling the finished records, so the old buffer can be freed at once.
// On false nothing has changed.
bool CStreamParser::GrowHolding(size_t nNeed) {
    if (nNeed <= m_nHoldSize) return true;
    if (!m_ownedHold || nNeed > m_nHoldLimit) return false;
    const size_t cap = GrownCapacity(nNeed);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[cap]);
    if (!grown) return false;
    // Compacted: the kept bytes start at offset 0.
    std::memcpy(grown.get(), m_pHold, m_nHeld);
    if (m_pCur != nullptr) {
        m_pCur->pPayload = grown.get() + (m_pCur->pPayload - m_pHold);
        m_pCur->pFrame = grown.get() + (m_pCur->pFrame - m_pHold);
    }
    m_ownedHold = std::move(grown);
    m_pHold = m_ownedHold.get();
    m_nHoldSize = cap;
    return true;
}

// Hands the current record on: a discarded one goes straight back to the pool, a damaged one is
// still queued, with payload length 0, so that the consumer learns of the break.
void CStreamParser::FinishCurrent(bool bOk) {
    if (m_pCur == nullptr) return;
    if (m_bCurDiscard) {
        ReturnRecord(m_pCur);
    } else {
        if (!bOk || m_bDamaged) {
            m_pCur->nPayloadLength = 0;
            m_pCur->bDamaged = 1;
        }
        QueueFinished(m_pCur);
    }
    m_pCur = nullptr;
    m_bDamaged = false;
    m_bCurDiscard = false;
}

// Returns the number of records now queued. Even an empty call ends the life of the frames from
// the call before.
int CStreamParser::Input(const uint8_t* pData, size_t n) {
    // The records go first, because compacting and appending overwrite the bytes they point at.
    RecycleFinished();
    m_retiredHold.reset();  // no record points into it any more
    CompactHolding();
    m_nLockedEnd = 0;
    // A pending frame always fits (it was checked when it was kept); held bytes without one
    // are followed by the new input in the holding buffer.
    if (m_nPending == 0 && m_nHeld > 0 && m_nHeld + n > m_nHoldSize && !GrowHolding(m_nHeld + n)) {
        // Nothing sane fits any more: drop it all and start again with the next input.
        ClearState();
        return 0;
    }
    m_uScan = 0xFFFFFFFFu;
    m_nRegBytes = 0;
    if (pData == nullptr || n == 0) return 0;

    if (m_nPending > 0 && m_pCur != nullptr) {
        // With 1000 bytes pending, a block of 400 is appended whole and leaves 600. A block of
        // 4096 gives up its first 1000 bytes, and scanning goes on in the other 3096.
        if (n < m_nPending) {
            AppendHeld(pData, n);
            m_nPending -= n;
            return 0;
        }
        AppendHeld(pData, m_nPending);
        m_pScan = pData + m_nPending;
        m_nLeft = n - m_nPending;
        m_nPending = 0;
        // The finished frame occupies the held bytes until the next input.
        m_nLockedEnd = m_nHeld;
        // An empty range behind the finished frame, so that whatever is kept next does not
        // overwrite it.
        m_nHoldStart = m_nHeld;
        m_nHeld = 0;
        const bool bOk = CheckEnd();
        FinishCurrent(bOk);
        // The expected length was wrong, so a start code may lie among the bytes just taken as
        // payload: scan the new block from its beginning.
        if (!bOk) {
            m_pScan = pData;
            m_nLeft = n;
            m_uScan = 0xFFFFFFFFu;
            m_nRegBytes = 0;
        }
        ScanLoop();
    } else if (m_nHeld > 0) {
        // Joined in one buffer, so that a start code or header split between two blocks is seen
        // whole.
        AppendHeld(pData, n);
        m_pScan = m_pHold;
        m_nLeft = m_nHeld;
        m_nHeld = 0;
        ScanLoop();
    } else {
        m_pScan = pData;
        m_nLeft = n;
        ScanLoop();
    }
    return static_cast<int>(m_finished.size());
}

void CStreamParser::ScanLoop() {
    for (;;) {
        if (m_nLeft < kMinScanBytes) {
            // Bytes already in the register are kept too, because Input empties it before the next
            // scan.
            Keep(m_pScan - m_nRegBytes, m_nLeft + m_nRegBytes);
            return;
        }
        // Demanding four real bytes keeps the register's filler from taking part in a match.
        while (m_nRegBytes < 4 || !IsStartCode(m_uScan)) {
            if (m_nLeft == 0) {
                // Up to four last bytes stay, as a start code may begin among them.
                Keep(m_pScan - m_nRegBytes, m_nRegBytes);
                return;
            }
            m_uScan = (m_uScan << 8) | *m_pScan++;
            --m_nLeft;
            if (m_nRegBytes < 4) ++m_nRegBytes;
        }

        const uint8_t* const pStart = m_pScan - 4;
        const uint8_t* const pEnd = m_pScan + m_nLeft;
        const uint8_t* const pAfterCode = m_pScan;
        m_pCur = TakeRecord();
        m_pCur->pFrame = pStart;
        m_bDamaged = false;
        m_bCurDiscard = false;
        m_nPending = 0;
        const Header h = ParseHeader();
        // Kept from its start code on, the header is parsed anew when more bytes have come.
        if (h == Header::Incomplete) {
            ReturnRecord(m_pCur);
            m_pCur = nullptr;
            Keep(pStart, static_cast<size_t>(pEnd - pStart));
            return;
        }
        if (h == Header::NotAFrame) {
            ReturnRecord(m_pCur);
            m_pCur = nullptr;
            // Confines the position set by the parser to the bytes between the code and the end of
            // the data, so each round moves forward.
            if (m_pScan < pAfterCode || m_pScan > pEnd) m_pScan = pAfterCode;
            m_nLeft = static_cast<size_t>(pEnd - m_pScan);
            m_uScan = 0xFFFFFFFFu;
            m_nRegBytes = 0;
            continue;
        }
        // A discarded frame is still measured and its end checked; FinishCurrent drops it later.
        m_bCurDiscard = (h == Header::Discard);
        const uint8_t* const pHeaderEnd = m_pScan;
        if (m_nPending >= kDamagedPayload) {
            // No consumer takes a frame this long: report it damaged and go past it, or drop
            // the rest of the input when it ends inside the frame.
            FinishCurrent(false);
            if (m_nPending > m_nLeft) {
                m_nPending = 0;
                m_nHeld = 0;
                m_nLeft = 0;
                return;
            }
            m_pScan += m_nPending;
            m_nLeft -= m_nPending;
            m_nPending = 0;
            m_uScan = 0xFFFFFFFFu;
            m_nRegBytes = 0;
            continue;
        }
        if (m_nPending > m_nLeft) {
            const size_t have = static_cast<size_t>(pEnd - pStart);
            // From here m_nPending counts the missing bytes, and it must be set before KeepFrame,
            // which moves the record's pointers only while it is above 0. With a 16-byte header
            // and 400 of 1000 payload bytes present, have is 416, 600 are pending and the frame
            // needs 1016.
            m_nPending -= m_nLeft;
            KeepFrame(pStart, have, have + m_nPending);
            if (m_nHeld == 0) {
                // Larger than this parser's holding buffer: report the break in the stream.
                m_nPending = 0;
                FinishCurrent(false);
            }
            return;
        }
        m_pScan += m_nPending;
        m_nLeft -= m_nPending;
        m_nPending = 0;
        // On success the register already holds the bytes after the frame, and the next round
        // starts with them.
        const bool bOk = CheckEnd();
        FinishCurrent(bOk);
        if (!bOk) {
            // The payload's length was wrong: look for the real boundary inside it.
            m_pScan = pHeaderEnd;
            m_nLeft = static_cast<size_t>(pEnd - pHeaderEnd);
            m_uScan = 0xFFFFFFFFu;
            m_nRegBytes = 0;
        }
    }
}
