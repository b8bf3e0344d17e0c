// The program-stream parser fed a pack one byte at a time: a pack header, a padding packet
// of the given size, then a video PES packet. The time per byte must stay the same from 6 KB
// to 49 KB (a search that starts again from the pack for every new piece grows with the size).
// Read the bytes_per_second counter: equal for both sizes when the search is linear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "player/src/CProgramStreamParser.h"

namespace {

std::vector<uint8_t> PackWithPadding(size_t padding) {
    std::vector<uint8_t> s = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    // Padding packets of at most 65535 bytes each, filled with 0xFF (no start code inside).
    while (padding > 6) {
        const size_t body = padding - 6 > 65535 ? 65535 : padding - 6;
        s.insert(s.end(), {0x00, 0x00, 0x01, 0xBE, uint8_t(body >> 8), uint8_t(body)});
        s.insert(s.end(), body, 0xFF);
        padding -= body + 6;
    }
    // A video PES packet (P-frame) of 100 payload bytes, then the next pack's start code.
    const uint32_t length = 3 + 100;
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xE0, uint8_t(length >> 8), uint8_t(length), 0x80, 0x00, 0x00});
    s.insert(s.end(), 100, 0x55);
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xBA});
    return s;
}

void BM_PackInOneBytePieces(benchmark::State& state) {
    const std::vector<uint8_t> stream = PackWithPadding(static_cast<size_t>(state.range(0)));
    size_t frames = 0;
    CProgramStreamParser parser(nullptr);
    for (auto _ : state) {
        parser.Reset(0);
        for (uint8_t b : stream) {
            parser.Input(&b, 1);
            while (parser.NextFrame() != nullptr) ++frames;
        }
    }
    if (frames == 0) state.SkipWithError("the pack's video packet was never delivered");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_PackInOneBytePieces)->Arg(6 * 1024)->Arg(49 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
