#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/FRAME_INFO.h"

// Base of every frame parser: finds frame boundaries through a 32-bit scan register, collects
// payloads across inputs in a holding buffer, and hands out FRAME_INFO records from a pool.
// Used by the parse thread alone; nothing here locks.
class CStreamParser {
public:
    // The largest payload the common assembly collects: a 4K H.265 I-frame at 16 Mbit/s.
    static constexpr size_t kMaxFrameBytes = 8u * 1024 * 1024;
    // The holding buffer's upper bound: the largest frame with its header, and a block.
    static constexpr size_t kHoldingSize = kMaxFrameBytes + 64 * 1024;
    // What a parser's own holding buffer starts at; it grows on demand up to its limit.
    static constexpr size_t kHoldingInitial = 1028196;
    // A payload this long or longer is never collected: its frame is finished as damaged.
    static constexpr size_t kDamagedPayload = kMaxFrameBytes + 1;
    static constexpr size_t kInitialPool = 100;
    // Fewer bytes than this are kept for the next input instead of being scanned.
    static constexpr size_t kMinScanBytes = 16;

    // What ParseHeader found at a start code.
    enum class Header {
        Incomplete,  // too few bytes yet: the start code and what follows wait for more input
        Parsed,      // the current record is filled, m_nPending set, m_pScan past the header
        Discard,     // a frame of known length that is not delivered: m_nPending set as for
                     // Parsed; its bytes are skipped and its record returns to the pool
        NotAFrame,   // no frame here: scanning goes on from m_pScan (at least past the code)
    };

    // pHolding: a buffer of nHoldingSize bytes owned by the caller and outliving the parser,
    // which never grows; nullptr makes the parser own a buffer that starts at kHoldingInitial
    // bytes (or nHoldingSize when smaller) and grows on demand up to nHoldingSize.
    CStreamParser(uint8_t* pHolding, size_t nHoldingSize);
    CStreamParser(const CStreamParser&) = delete;
    CStreamParser& operator=(const CStreamParser&) = delete;

    // Any thread, once the parse thread is done with it: frees the records and an owned
    // holding buffer; records handed out become invalid.
    virtual ~CStreamParser();

    // Parse thread: true when the scan register (the last four bytes read, most recent lowest)
    // holds a frame start of this format.
    virtual bool IsStartCode(uint32_t code) const = 0;

    // Parse thread: reads the header after the start code (its first byte at m_pScan - 4,
    // m_nLeft bytes readable from m_pScan) into *m_pCur (cleared, pFrame set); lengths in bytes.
    virtual Header ParseHeader() = 0;

    // Parse thread, once the current frame's bytes are all there (m_pCur's pointers valid):
    // reads up to four bytes at m_pScan with ShiftEndBytes() and answers whether they are (the
    // beginning of) a start code of this format; true when no bytes are left.
    virtual bool CheckEnd() = 0;

    // Parse thread: takes n bytes, owned by the caller and copied only into the holding buffer.
    // Records finished by an earlier call and not yet taken return to the pool first.
    // Returns the number of frames finished by this call (0 or more).
    virtual int Input(const uint8_t* pData, size_t n);

    // Parse thread: the oldest finished record, or nullptr. The record is valid until the next
    // Input; the caller copies what it needs.
    virtual FRAME_INFO* NextFrame();

    // Parse thread: pops records until one with subtype kVideoI (video), or nullptr.
    virtual FRAME_INFO* NextKeyFrame();

    // Mode 2 does nothing; any other mode forgets held bytes, the pending payload, the scan
    // register, the last sequence number and every finished record.
    virtual void Reset(int mode);

    // Bytes kept in the holding buffer for the next input (tests, diagnostics).
    size_t HeldBytes() const { return m_nHeld; }
    size_t PendingBytes() const { return m_nPending; }

    // Sample-rate code of the private formats to Hz; anything unknown is 8000.
    static uint32_t SampleRateFromCode(uint32_t code);
    // Bits per sample for an audio encode type of the private formats.
    static uint32_t AudioBitsForEncode(uint32_t encode);
    // Fills year to second from the private formats' packed date-time word.
    static void SetDateTime(FRAME_INFO& rec, uint32_t word);

    static uint32_t ReadLE16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
    static uint32_t ReadLE24(const uint8_t* p) { return ReadLE16(p) | (uint32_t{p[2]} << 16); }
    static uint32_t ReadLE32(const uint8_t* p) { return ReadLE24(p) | (uint32_t{p[3]} << 24); }

protected:
    // A cleared record from the front of the pool (a new one when the pool is empty).
    FRAME_INFO* TakeRecord();
    // Appends a complete record to the finished queue.
    void QueueFinished(FRAME_INFO* pRec);
    // Returns every finished record not yet taken to the pool.
    void RecycleFinished();
    // Sequence rule for P- and B-frames: true when s equals the last number or follows it
    // (with one-byte numbers 0 follows 255); the last number becomes s either way.
    bool ApplySequenceRule(uint32_t s, bool bOneByte);
    // I-frames only set the last sequence number.
    void SetSequence(uint32_t s);
    // For CheckEnd: shifts up to four bytes at m_pScan into m_uScan; returns how many.
    size_t ShiftEndBytes();
    // For CheckEnd: whether the k bytes just shifted are the first k bytes of code.
    bool EndMatches(size_t k, uint32_t code) const;

    uint8_t* m_pHold;        // holding buffer
    size_t m_nHoldSize;      // its capacity now
    size_t m_nHoldLimit;     // the most it may grow to
    size_t m_nHoldStart;     // offset of the kept bytes (finished records may lie before it)
    size_t m_nHeld;          // bytes kept for the next input, from m_nHoldStart
    size_t m_nPending;       // bytes of the current frame still to come after m_pScan
    uint32_t m_uScan;        // scan register; 0xFFFFFFFF after a reset
    size_t m_nRegBytes;      // bytes of the register read from the current region (0 to 4)
    const uint8_t* m_pScan;  // scan position
    size_t m_nLeft;          // bytes from m_pScan to the end of the current region
    FRAME_INFO* m_pCur;      // frame being assembled, or nullptr
    bool m_bDamaged;         // the current frame breaks a rule: finish it with payload 0
    bool m_bSeqKnown;
    uint32_t m_nLastSeq;

private:
    // Scans from m_pScan over m_nLeft bytes (holding buffer or the caller's input).
    void ScanLoop();
    void ReturnRecord(FRAME_INFO* pRec);
    // Keeps [p, p + n) as held bytes after anything that finished records still point at.
    void Keep(const uint8_t* p, size_t n);
    // Keeps [p, p + n), the start of a frame that needs nNeed bytes in all, growing the buffer
    // when it is too small. The old buffer then stays alive until the next input, since
    // finished records may point into it. m_nHeld is 0 when the frame cannot be kept.
    void KeepFrame(const uint8_t* p, size_t n, size_t nNeed);
    // At the start of an input (no finished records): makes room for nNeed bytes, moving the
    // kept bytes and the pending record along. False when over the limit or out of memory.
    bool GrowHolding(size_t nNeed);
    // The capacity a buffer that must hold nNeed bytes grows to.
    size_t GrownCapacity(size_t nNeed) const;
    // Moves the kept bytes to the start of the holding buffer; the pending record follows.
    void CompactHolding();
    // Appends to the kept bytes (they must be at the holding buffer's start).
    void AppendHeld(const uint8_t* p, size_t n);
    void FinishCurrent(bool bOk);
    void ClearState();

    std::unique_ptr<uint8_t[]> m_ownedHold;
    std::unique_ptr<uint8_t[]> m_retiredHold;            // outgrown this input; freed at the next
    std::vector<std::unique_ptr<FRAME_INFO>> m_records;  // owns every record
    std::vector<FRAME_INFO*> m_pool;                     // ring of free records
    size_t m_nPoolHead = 0;
    size_t m_nPoolCount = 0;
    std::vector<FRAME_INFO*> m_finished;  // finished, oldest first from m_nFinishedHead
    size_t m_nFinishedHead = 0;
    bool m_bCurDiscard = false;
    size_t m_nLockedEnd = 0;  // holding bytes that finished records of this input point at
};
