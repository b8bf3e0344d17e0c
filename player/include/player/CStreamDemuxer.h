#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/CStreamParser.h"
#include "player/FRAME_INFO.h"

// Recognises the stream kind from the first block that shows a known signature, creates the
// matching parser and feeds it block by block. Each parser owns its holding buffer, which grows
// on demand up to CStreamParser::kHoldingSize; only one parser lives at a time. Used by the parse
// thread alone (Reset also by the closing thread once that has ended).
class CStreamDemuxer {
public:
    CStreamDemuxer();
    CStreamDemuxer(const CStreamDemuxer&) = delete;
    CStreamDemuxer& operator=(const CStreamDemuxer&) = delete;
    ~CStreamDemuxer();

    // Parse thread: one block (normally 4096 bytes). Returns 0 or more (frames finished) when
    // a parser took the bytes, -1 when none could be chosen and the block was dropped. While
    // the kind is 6 (audio start codes only) every block is probed again.
    int Feed(const uint8_t* pBlock, size_t n);

    // Parse thread: the next finished record of the last Feed, or nullptr. Valid until the
    // next Feed; copy what is needed at once.
    const FRAME_INFO* NextFrame();

    // Forgets the stream kind and the parser's state: the next block is probed afresh.
    void Reset();

    // Current kind (kStreamKind*), 0 before one is chosen.
    int Kind() const { return m_nKind; }
    CStreamParser* Parser() const { return m_parser.get(); }

private:
    std::unique_ptr<CStreamParser> m_parser;
    int m_nKind = kStreamKindNone;
};
