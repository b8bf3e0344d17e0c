// Feeds arbitrary bytes straight to one frame parser, chosen by the input together with the
// piece size, the holding buffer's size (small ones reach the overflow paths quickly) and, for
// ASF, the packet size. Every record that is not marked damaged must lie within its frame, and
// both are read whole, so the sanitizer sees any record that runs off its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "player/CStreamParser.h"
#include "player/src/CStreamParserFactory.h"
#include "player/FRAME_INFO.h"
#include "player/src/StreamProbe.h"

namespace {

constexpr int kKinds[] = {kStreamKindStartCode, kStreamKindZxav,   kStreamKindMpeg4,
                          kStreamKindMpeg4,     kStreamKindPacket, kStreamKindProgram,
                          kStreamKindAsf};
constexpr size_t kHeader = 5;

void Touch(const uint8_t* p, size_t n) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = sum + p[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader + 1) return 0;
    const size_t which = data[0] % (sizeof kKinds / sizeof kKinds[0]);
    const size_t piece = 1 + (size_t{data[1]} << 5);  // 1 to 8161 bytes
    // 0xFF: the parser's own buffer, which grows as the demuxer's parsers' buffers do.
    const bool ownHold = data[2] == 0xFF;
    const size_t holding =
        ownHold ? CStreamParser::kHoldingSize : 1024 * (size_t{data[2]} % 128 + 1);
    ProbeResult probe;
    probe.nKind = kKinds[which];
    probe.nAsfPacketSize = CStreamParser::ReadLE16(data + 3);
    probe.nAsfVideoStream = 1 + (data[0] >> 7);
    data += kHeader;
    size -= kHeader;
    if (which == 3) {
        // AVI: the set-up reads the headers from the first piece, as the demuxer's probe hands
        // them over.
        probe.bAvi = true;
        probe.pAviData = data;
        probe.nAviData = size < piece ? size : piece;
    }
    const std::unique_ptr<uint8_t[]> hold(ownHold ? nullptr : new uint8_t[holding]);
    const std::unique_ptr<CStreamParser> parser = CreateParserForKind(probe, hold.get(), holding);
    if (!parser) return 0;
    for (size_t off = 0; off < size; off += piece) {
        const size_t n = size - off < piece ? size - off : piece;
        parser->Input(data + off, n);
        while (const FRAME_INFO* f = parser->NextFrame()) {
            if (f->nPayloadLength == 0) continue;
            if (f->pPayload == nullptr || f->pFrame == nullptr) std::abort();
            if (f->pPayload < f->pFrame ||
                f->pPayload + f->nPayloadLength > f->pFrame + f->nFrameLength) {
                std::abort();
            }
            Touch(f->pFrame, f->nFrameLength);
        }
    }
    return 0;
}
