#include "player/CStreamDemuxer.h"

#include "CStreamParserFactory.h"
#include "StreamProbe.h"

CStreamDemuxer::CStreamDemuxer() = default;

CStreamDemuxer::~CStreamDemuxer() = default;

int CStreamDemuxer::Feed(const uint8_t* pBlock, size_t n) {
    if (pBlock == nullptr) return -1;
    if (m_parser == nullptr || m_nKind == kStreamKindStartCodeAudio) {
        const ProbeResult probe = ProbeStream(pBlock, n);
        const bool sameParser =
            m_nKind == kStreamKindStartCodeAudio &&
            (probe.nKind == kStreamKindStartCodeAudio || probe.nKind == kStreamKindStartCode);
        if (sameParser) {
            // The audio-only start-code parser is the start-code parser: keep what it holds.
            m_nKind = probe.nKind;
        } else if (probe.nKind != kStreamKindNone) {
            m_parser.reset();  // the old parser's memory goes before the new one's comes
            m_nKind = kStreamKindNone;
            m_parser = CreateParserForKind(probe, nullptr, CStreamParser::kHoldingSize);
            if (m_parser != nullptr) m_nKind = probe.nKind;
        }
        if (m_parser == nullptr) return -1;
        // With nothing recognised, a kind-6 parser still gets the block.
    }
    return m_parser->Input(pBlock, n);
}

const FRAME_INFO* CStreamDemuxer::NextFrame() {
    return m_parser != nullptr ? m_parser->NextFrame() : nullptr;
}

void CStreamDemuxer::Reset() {
    m_parser.reset();
    m_nKind = kStreamKindNone;
}
