#include "player/CStreamParserFactory.h"

#include "player/CStartCodeParser.h"
#include "player/CZxavParser.h"
#include "player/FRAME_INFO.h"

std::unique_ptr<CStreamParser> CreateParserForKind(const ProbeResult& probe, uint8_t* pHolding,
                                                   size_t nHoldingSize) {
    switch (probe.nKind) {
        case kStreamKindStartCode:
        case kStreamKindStartCodeAudio:
            return std::make_unique<CStartCodeParser>(pHolding, nHoldingSize);
        case kStreamKindZxav:
            return std::make_unique<CZxavParser>(pHolding, nHoldingSize);
        // The container parsers add their kinds here: kStreamKindMpeg4 (probe.bAvi selects the
        // AVI set-up over probe.pAviData / probe.nAviData), kStreamKindPacket,
        // kStreamKindProgram, kStreamKindAsf (probe.nAsfPacketSize, probe.nAsfVideoStream).
        default:
            return nullptr;
    }
}
