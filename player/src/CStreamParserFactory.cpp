/*
 * One switch turns the probed kind into a new parser that the caller owns. Each parser is given
 * the same holding buffer and size, and only the AVI and ASF cases take further values from the
 * probe.
 */
#include "CStreamParserFactory.h"

#include "AviSetup.h"
#include "CAsfParser.h"
#include "CMpeg4EsParser.h"
#include "CPacketMpeg4Parser.h"
#include "CProgramStreamParser.h"
#include "CStartCodeParser.h"
#include "CZxavParser.h"
#include "player/FRAME_INFO.h"

std::unique_ptr<CStreamParser> CreateParserForKind(const ProbeResult& probe, uint8_t* pHolding,
                                                   size_t nHoldingSize) {
    switch (probe.nKind) {
        case kStreamKindStartCode:
        case kStreamKindStartCodeAudio:
            return std::make_unique<CStartCodeParser>(pHolding, nHoldingSize);
        case kStreamKindZxav:
            return std::make_unique<CZxavParser>(pHolding, nHoldingSize);
        case kStreamKindMpeg4:
            // An AVI source needs a FRAME_INFO filled from its headers, while a plain stream
            // passes nullptr. tmpl is a local, so its address is good only during the constructor
            // call and must not be used after it.
            if (probe.bAvi) {
                const FRAME_INFO tmpl = BuildAviTemplate(probe.pAviData, probe.nAviData);
                return std::make_unique<CMpeg4EsParser>(pHolding, CMpeg4EsParser::Mode::Avi, &tmpl,
                                                        nHoldingSize);
            }
            return std::make_unique<CMpeg4EsParser>(pHolding, CMpeg4EsParser::Mode::Plain, nullptr,
                                                    nHoldingSize);
        case kStreamKindPacket:
            return std::make_unique<CPacketMpeg4Parser>(pHolding, nHoldingSize);
        case kStreamKindProgram:
            return std::make_unique<CProgramStreamParser>(pHolding, nHoldingSize);
        case kStreamKindAsf:
            // The packet size and video stream number found by the probe go in at construction.
            return std::make_unique<CAsfParser>(pHolding, probe.nAsfPacketSize,
                                                probe.nAsfVideoStream, nHoldingSize);
        default:
            return nullptr;
    }
}
