// Frame assembly throughput: a 64 MB private start-code stream (real H.264 frames at
// 704x576, 4 Mbit/s, with audio) fed to the demuxer in 4096-byte blocks as the parse thread
// does, against memcpy of the same bytes in the same blocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "player/CInputBlockQueue.h"
#include "player/CStreamDemuxer.h"
#include "tools/media/StreamSource.h"

namespace {

constexpr size_t kStreamBytes = 64u << 20;
constexpr size_t kBlock = CInputBlockQueue::kBlockSize;

// 256 frames make one whole turn of the one-byte sequence number, so copies of them join
// into one unbroken stream.
std::vector<uint8_t> MakeStream(lvmedia::StreamFormat format) {
    lvmedia::StreamSettings settings;
    settings.video.codec = lvmedia::Codec::H264;
    settings.video.width = 704;
    settings.video.height = 576;
    settings.video.fps = 25;
    settings.video.bitRate = 4000000;
    settings.video.gop = 50;
    settings.format = format;
    settings.audio = true;
    const std::vector<uint8_t> turn =
        lvmedia::StreamSource::MakeStream(settings, 256, lvmedia::DateTime{});
    std::vector<uint8_t> stream;
    stream.reserve(kStreamBytes + turn.size());
    while (stream.size() < kStreamBytes) stream.insert(stream.end(), turn.begin(), turn.end());
    stream.resize(kStreamBytes);
    return stream;
}

const std::vector<uint8_t>& StartCodeStream() {
    static const std::vector<uint8_t> s = MakeStream(lvmedia::StreamFormat::StartCode);
    return s;
}

const std::vector<uint8_t>& ZxavStream() {
    static const std::vector<uint8_t> s = MakeStream(lvmedia::StreamFormat::Zxav);
    return s;
}

void RunDemuxer(benchmark::State& state, const std::vector<uint8_t>& stream) {
    CStreamDemuxer demuxer;
    size_t frames = 0;
    for (auto _ : state) {
        demuxer.Reset();
        for (size_t off = 0; off + kBlock <= stream.size(); off += kBlock) {
            demuxer.Feed(stream.data() + off, kBlock);
            while (const FRAME_INFO* f = demuxer.NextFrame()) {
                benchmark::DoNotOptimize(f->nPayloadLength);
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

void BM_DemuxStartCodeStream(benchmark::State& state) { RunDemuxer(state, StartCodeStream()); }
void BM_DemuxZxavStream(benchmark::State& state) { RunDemuxer(state, ZxavStream()); }

// The floor: touching every byte once, block by block, into a buffer the size of a block.
void BM_MemcpyStream(benchmark::State& state) {
    const std::vector<uint8_t>& stream = StartCodeStream();
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        for (size_t off = 0; off + kBlock <= stream.size(); off += kBlock) {
            std::memcpy(block.data(), stream.data() + off, kBlock);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// What the receive and parse threads do together: append to the block queue, then demux.
void BM_QueueAndDemuxStartCodeStream(benchmark::State& state) {
    const std::vector<uint8_t>& stream = StartCodeStream();
    CInputBlockQueue queue;
    CStreamDemuxer demuxer;
    for (auto _ : state) {
        demuxer.Reset();
        for (size_t off = 0; off + kBlock <= stream.size(); off += kBlock) {
            queue.Append(stream.data() + off, kBlock);
            while (queue.HasBlock()) {
                demuxer.Feed(queue.FrontBlock(), kBlock);
                while (const FRAME_INFO* f = demuxer.NextFrame()) {
                    benchmark::DoNotOptimize(f->nPayloadLength);
                }
                queue.ReleaseFront();
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_MemcpyStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemuxStartCodeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueAndDemuxStartCodeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemuxZxavStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
