#pragma once

#include <cstddef>
#include <cstdint>

#include "player/CStreamParser.h"

// MPEG-4 part 2 elementary streams (kind 1), alone, inside AVI files, or as the inner parser of
// the 00 00 01 F2 packet stream. A frame runs from one boundary (VOP 00 00 01 B6, audio
// 00 00 01 F0, data 00 00 01 F1, and in AVI the chunk id "01wb") to the next, so each frame is
// finished when the following boundary arrives. A VOP preceded by a video object layer and a
// video object or sequence header begins an I-frame at the earliest of those headers.
//
// An I-frame's rate comes from the headers before its VOP; where the layer states no fixed
// rate (ffmpeg's files), from the time between its VOP and the next. A rate that is not a whole
// number is given exactly in nRateNum / nRateDen. Audio and data records whose header does not
// fit the bytes up to the next boundary are delivered as skipped records (type data, frame
// length 0), not as damaged frames: they say nothing about the video.
//
// Every input is appended to the holding buffer (one copy), so finished records point into it;
// they stay valid until the next Input (plain and AVI modes) or the next BeginRound (packet
// mode). Used by the parse thread alone.
class CMpeg4EsParser : public CStreamParser {
public:
    enum class Mode { Plain = 0, Packet = 1, Avi = 2 };

    // Looking back from a VOP for the headers that make it an I-frame.
    static constexpr size_t kHeaderWindow = 60;
    // Bytes from a video object layer start code that its reader may look at.
    static constexpr size_t kVolReadLimit = 100;

    // pTemplate: fields copied into I-frames (packet mode: width, height, frame rate, date and
    // time; AVI mode: width, height, frame rate, and the audio format of "01wb" chunks).
    CMpeg4EsParser(uint8_t* pHolding, Mode mode, const FRAME_INFO* pTemplate = nullptr,
                   size_t nHoldingSize = kHoldingSize);

    bool IsStartCode(uint32_t code) const override;
    // The boundary scan of Input does not use the common header rules.
    Header ParseHeader() override { return Header::NotAFrame; }
    bool CheckEnd() override { return true; }

    // Parse thread: appends n bytes and finishes every frame whose following boundary is now
    // there. An unfinished frame that would reach the holding buffer's size is dropped (with
    // what is held); an input of that size or larger is dropped whole.
    int Input(const uint8_t* pData, size_t n) override;
    void Reset(int mode) override;

    Mode GetMode() const { return m_mode; }

    // Packet mode, called by the packet parser. BeginRound returns records not yet taken to the
    // pool and moves the unfinished frame to the start of the holding buffer; it runs before
    // the packets of each outer input are given to Input.
    void BeginRound();
    void SetTemplate(const FRAME_INFO& rec) { m_template = rec; }
    // Queues a copy of a finished record of the outer stream (audio) among this parser's frames.
    void QueueCopy(const FRAME_INFO& rec);

private:
    enum class Boundary { Vop, Audio, Data, AviAudio };

    void OnBoundary(size_t codeAt, uint32_t code);
    void BeginFrame(size_t start, Boundary kind, bool bIFrame, size_t vopAt);
    // nextVopAt: the VOP start code of the boundary that ends the frame, or npos.
    void FinishFrame(size_t end, size_t nextVopAt);
    // Plain mode: width, height, frame rate and time from the headers in [start, vopAt).
    void ReadIFrameHeaders(FRAME_INFO& rec, size_t start, size_t vopAt);
    void FinishAudio(FRAME_INFO& rec, const uint8_t* b, size_t len);
    void FinishData(FRAME_INFO& rec, const uint8_t* b, size_t len);
    void FinishAviAudio(FRAME_INFO& rec, const uint8_t* b, size_t len);
    // Plain mode: the VOP's time in ticks of the layer's resolution, following the time base
    // as decoders do (I- and P-VOPs move it, B-VOPs count from the one before). False when the
    // header cannot be read; `commit` false only looks.
    bool VopTicks(size_t vopAt, bool commit, int64_t& ticks);
    // Plain mode, at the end of an I-frame whose layer gives no fixed rate: the rate from the
    // distance of its VOP to the next one (or from the previous one).
    void RateFromVopTimes(FRAME_INFO& rec, size_t vopAt, size_t nextVopAt);
    // Drops the unfinished frame and the held bytes no finished record points at.
    void DropUnfinished();
    bool MatchesAt(size_t at, uint8_t last) const;

    Mode m_mode;
    FRAME_INFO m_template{};
    bool m_bHaveFrame = false;  // m_pCur describes the frame that began at m_nFrameBegin
    Boundary m_curKind = Boundary::Vop;
    bool m_bCurBeforeFirstI = false;
    size_t m_nFrameBegin = 0;
    size_t m_nVopDistance = 0;  // from the current I-frame's first header to its VOP
    size_t m_nLookLow = 0;      // the backward header search stops here (previous boundary's end)
    size_t m_nLocked = 0;       // held bytes that finished records point at
    bool m_bFirstIFrame = false;
    int m_nFinishedNow = 0;

    // Plain mode timing, from the last layer read and the VOPs since.
    uint32_t m_nTimeResolution = 0;    // ticks per second, 0 before a layer was read
    bool m_bCurRateFromTimes = false;  // the current I-frame's rate waits for its VOP times
    uint32_t m_nTimeBase = 0;          // seconds of the last I- or P-VOP
    uint32_t m_nLastTimeBase = 0;      // the one before, which B-VOPs count from
    bool m_bHavePrevTicks = false;
    int64_t m_nPrevTicks = 0;  // time of the last VOP finished
};
