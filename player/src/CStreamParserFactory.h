#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/CStreamParser.h"
#include "StreamProbe.h"

// The one place that maps a probed stream kind to its parser. Returns nullptr for a kind
// without a parser. pHolding (nHoldingSize bytes, owned by the demuxer) is shared by whichever
// parser is current. Called on the parse thread while the probed block is valid.
std::unique_ptr<CStreamParser> CreateParserForKind(const ProbeResult& probe, uint8_t* pHolding,
                                                   size_t nHoldingSize);
