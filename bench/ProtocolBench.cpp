// Framing throughput of live data beside a plain copy of the same chunks, and the cost of
// building a monitor request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/MessageBuilders.h"
#include "protocol/MessageId.h"
#include "protocol/Packet.h"
#include "protocol/PacketAssembler.h"

namespace {

// Reads every byte it is handed, as a consumer of the bodies must: a sum of 64-bit words.
std::uint64_t ReadAll(const std::uint8_t* data, std::size_t length) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    for (; i < length; ++i) sum += data[i];
    return sum;
}

class ReadingSink : public protocol::PacketSink {
public:
    void OnLoginAnswer(const std::uint8_t*, std::size_t) override {}
    void OnPacket(const std::uint8_t* packet, std::size_t length) override {
        sum += ReadAll(packet, length);
        bytes += length;
    }
    std::uint64_t sum = 0;
    std::size_t bytes = 0;
};

// 128 live-data packets of 8 KB, as one link carries them.
std::vector<std::uint8_t> LiveStream() {
    std::vector<std::uint8_t> stream;
    protocol::PacketHeader header;
    header.message_id = protocol::MONITOR_CLAIM_DATA;
    header.channel = 4;
    std::vector<std::uint8_t> body(8192);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (int i = 0; i < 128; ++i) {
        const protocol::Packet p = protocol::build_packet(header, body.data(), body.size());
        stream.insert(stream.end(), p.data(), p.data() + p.length);
    }
    return stream;
}

// The stream fed in receive chunks of range(0) bytes, which rarely end on a packet boundary,
// so both the in-place and the buffered path run; the sink reads every byte of every packet.
void BM_AssemblerLiveData(benchmark::State& state) {
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> stream = LiveStream();
    ReadingSink sink;
    protocol::PacketAssembler assembler(sink);
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - pos);
            assembler.on_bytes(stream.data() + pos, static_cast<std::ptrdiff_t>(n));
        }
    }
    benchmark::DoNotOptimize(sink.sum);
    if (sink.bytes != stream.size() * state.iterations()) state.SkipWithError("packets lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_AssemblerLiveData)->Arg(1460)->Arg(4096)->Arg(65536)->Arg(512000);

// The floor: the same chunks copied into a buffer the size of the assembler's and read the same
// way, with no framing at all.
void BM_MemcpyLiveData(benchmark::State& state) {
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> stream = LiveStream();
    std::vector<std::uint8_t> buffer(protocol::PacketAssembler::kCapacity);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - pos);
            std::size_t at = 0;
            while (at < n) {
                const std::size_t piece = std::min(n - at, buffer.size());
                std::memcpy(buffer.data(), stream.data() + pos + at, piece);
                sum += ReadAll(buffer.data(), piece);
                at += piece;
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_MemcpyLiveData)->Arg(1460)->Arg(4096)->Arg(65536)->Arg(512000);

void BM_BuildMonitorRequest(benchmark::State& state) {
    std::uint32_t session = 0x1234;
    for (auto _ : state) {
        protocol::Packet p = protocol::build_monitor_request(session++, 4, 17, 0, true);
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(BM_BuildMonitorRequest);

}  // namespace

BENCHMARK_MAIN();
