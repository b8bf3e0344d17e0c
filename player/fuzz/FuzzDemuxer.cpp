// Feeds arbitrary bytes to the demuxer in pieces chosen by the input (the first byte picks the
// piece size), and checks that every record lies within what it describes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "player/CStreamDemuxer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + (size_t{data[0]} << 5);  // 1 to 8161 bytes
    data += 1;
    size -= 1;
    CStreamDemuxer demuxer;
    for (size_t off = 0; off < size; off += piece) {
        const size_t n = size - off < piece ? size - off : piece;
        demuxer.Feed(data + off, n);
        while (const FRAME_INFO* f = demuxer.NextFrame()) {
            if (f->nPayloadLength == 0) continue;
            if (f->pPayload == nullptr || f->nPayloadLength > f->nFrameLength) std::abort();
            // Touch every byte, so the sanitizer sees a payload running off its buffer.
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < f->nPayloadLength; ++i) sum = sum + f->pPayload[i];
        }
    }
    return 0;
}
