// Frame assembly throughput: 64 MB streams fed to the demuxer in 4096-byte blocks as the parse
// thread does, against memcpy of the same bytes in the same blocks. Two kinds of stream, in
// both private formats: real H.264 frames at 704x576, 4 Mbit/s, with audio (mostly small
// records: the test picture codes into a few kB a frame), and frames of a 1080p camera at
// about 16 Mbit/s (I-frames of 200-600 kB, P-frames of 20-60 kB, an audio record before each),
// where nearly every frame straddles blocks and passes through the holding buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "lvmedia/StreamSource.h"
#include "player/CStreamDemuxer.h"
#include "player/src/CInputBlockQueue.h"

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

// The sizes of a 1080p camera's frames: one I-frame a second, the P-frames between varying
// with the motion. The payload bytes hold no zero, like coded slices they never look like a
// frame header (the parsers skip payloads by their length anyway).
std::vector<uint8_t> MakeCameraStream(lvmedia::StreamFormat format) {
    constexpr size_t kIFrameSizes[] = {240000, 420000, 600000, 310000, 520000, 200000};
    constexpr int kGop = 25;
    std::vector<uint8_t> payload(600000);
    uint32_t x = 12345;
    for (uint8_t& b : payload) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>((x >> 16) | 1u);
    }
    const std::vector<uint8_t> audio(320, 0xD5);
    const lvmedia::DateTime when{2026, 12, 18, 10, 0, 0};
    lvmedia::StartCodeStreamWriter::Settings sc;
    sc.width = 1920;
    sc.height = 1080;
    lvmedia::StartCodeStreamWriter startCode(sc);
    lvmedia::ZxavStreamWriter::Settings zs;
    zs.width = 1920;
    zs.height = 1080;
    lvmedia::ZxavStreamWriter zxav(zs);
    std::vector<uint8_t> stream;
    stream.reserve(kStreamBytes + payload.size() + 1024);
    for (size_t k = 0; stream.size() < kStreamBytes; ++k) {
        const bool key = k % kGop == 0;
        const size_t size =
            key ? kIFrameSizes[(k / kGop) % std::size(kIFrameSizes)] : 20000 + (k * 7919) % 40000;
        if (format == lvmedia::StreamFormat::StartCode) {
            startCode.WriteAudio(audio.data(), audio.size(), 7, 2, stream);
            startCode.WriteVideo(payload.data(), size, key, when, stream);
        } else {
            zxav.WriteAudio(audio.data(), audio.size(), 1, 7, 2, when, stream);
            zxav.WriteVideo(payload.data(), size, key, when, stream);
        }
    }
    stream.resize(kStreamBytes);
    return stream;
}

const std::vector<uint8_t>& CameraStartCodeStream() {
    static const std::vector<uint8_t> s = MakeCameraStream(lvmedia::StreamFormat::StartCode);
    return s;
}

const std::vector<uint8_t>& CameraZxavStream() {
    static const std::vector<uint8_t> s = MakeCameraStream(lvmedia::StreamFormat::Zxav);
    return s;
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
    size_t frames = 0, damaged = 0;
    for (auto _ : state) {
        demuxer.Reset();
        for (size_t off = 0; off + kBlock <= stream.size(); off += kBlock) {
            demuxer.Feed(stream.data() + off, kBlock);
            while (const FRAME_INFO* f = demuxer.NextFrame()) {
                benchmark::DoNotOptimize(f->nPayloadLength);
                ++frames;
                if (f->nPayloadLength == 0 && f->nFrameLength != 0) ++damaged;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    // Frames the parsers could not take whole (beyond their size limits, for example).
    state.counters["damaged"] =
        benchmark::Counter(static_cast<double>(damaged), benchmark::Counter::kAvgIterations);
}

void BM_DemuxStartCodeStream(benchmark::State& state) { RunDemuxer(state, StartCodeStream()); }
void BM_DemuxZxavStream(benchmark::State& state) { RunDemuxer(state, ZxavStream()); }
void BM_DemuxStartCodeCamera1080p(benchmark::State& state) {
    RunDemuxer(state, CameraStartCodeStream());
}
void BM_DemuxZxavCamera1080p(benchmark::State& state) { RunDemuxer(state, CameraZxavStream()); }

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
BENCHMARK(BM_DemuxStartCodeCamera1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemuxZxavCamera1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
