#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/CStreamParser.h"

// MPEG program streams as the devices write them (kind 7): each frame behind its own pack
// (00 00 01 BA); a system header (BB) or program stream map (BC) after the pack marks an
// I-frame, whose frame rate is the byte 81 bytes into the pack. A frame too long for one PES
// packet (PES_packet_length 65532) continues in the next video PES packets and is joined in an
// area of this parser before it is delivered; a joined frame stays valid until the next Input
// as long as one input completes at most one joined frame (true of the demuxer's 4096-byte
// blocks: each joined frame is longer than 64 KiB). Audio PES packets (C0) are delivered as they
// are. Used by the parse thread alone.
class CProgramStreamParser : public CStreamParser {
public:
    static constexpr size_t kJoinSize = 614400;
    static constexpr uint32_t kJoinPacketLength = 65532;
    static constexpr size_t kFrameRateAt = 81;
    static constexpr uint32_t kAudioEncode = 21;

    explicit CProgramStreamParser(uint8_t* pHolding, size_t nHoldingSize = kHoldingSize);

    bool IsStartCode(uint32_t code) const override;
    Header ParseHeader() override;
    // Accepts a pack or a video PES start code after the payload, then completes the record:
    // joining, the I-frame's layer and time, the audio format.
    bool CheckEnd() override;
    void Reset(int mode) override;

private:
    // pes: the PES start code inside [frame, end).
    Header ParsePes(const uint8_t* frame, const uint8_t* pes, const uint8_t* end, bool bIFrame);
    void Complete(FRAME_INFO& rec, bool bOk);
    // Reads the layer and the group-of-VOP header before the payload's first VOP; false when
    // the payload holds no VOP.
    bool ReadIFrame(FRAME_INFO& rec);
    void StartJoining(const FRAME_INFO& rec);
    // Makes rec describe the joined bytes.
    void DescribeJoined(FRAME_INFO& rec) const;
    static void MakeSkipped(FRAME_INFO& rec);

    std::unique_ptr<uint8_t[]> m_join[2];  // two, so a joined frame stays valid while the
                                           // next one starts in the same input
    int m_nJoinArea = 0;
    size_t m_nJoinFill = 0;
    size_t m_nJoinHeader = 0;  // pack and PES header bytes before the joined payload
    bool m_bJoining = false;
    FRAME_INFO m_joinFields{};     // type, subtype, size, rate and time of the frame being joined
    bool m_bCurContinues = false;  // the current video PES has PES_packet_length 65532
    // A pack whose search ran out of bytes is held, from its start code, at the start of the
    // holding buffer and searched again when more arrive: the search goes on from here instead
    // of from the pack's start, so a pack fed in small pieces is searched once (linear).
    size_t m_nPackResume = 0;  // bytes after the pack's start code already searched; 0: none
    bool m_bPackIFrame = false;
};
