// Framing throughput of live data and the cost of building a monitor request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/MessageBuilders.h"
#include "protocol/MessageId.h"
#include "protocol/Packet.h"
#include "protocol/PacketAssembler.h"

namespace {

class CountingSink : public protocol::PacketSink {
public:
    void OnLoginAnswer(const std::uint8_t*, std::size_t) override {}
    void OnPacket(const std::uint8_t* packet, std::size_t length) override {
        benchmark::DoNotOptimize(packet);
        bytes += length;
    }
    std::size_t bytes = 0;
};

// 8 KB live-data packets fed in receive chunks of range(0) bytes, which rarely end on a packet
// boundary, so both the in-place and the buffered path are exercised.
void BM_AssemblerLiveData(benchmark::State& state) {
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> stream;
    protocol::PacketHeader header;
    header.message_id = protocol::MONITOR_CLAIM_DATA;
    header.channel = 4;
    const std::vector<std::uint8_t> body(8192, 0x5A);
    for (int i = 0; i < 128; ++i) {
        const protocol::Packet p = protocol::build_packet(header, body.data(), body.size());
        stream.insert(stream.end(), p.data(), p.data() + p.length);
    }
    CountingSink sink;
    protocol::PacketAssembler assembler(sink);
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - pos);
            assembler.on_bytes(stream.data() + pos, static_cast<std::ptrdiff_t>(n));
        }
    }
    if (sink.bytes != stream.size() * state.iterations()) state.SkipWithError("packets lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_AssemblerLiveData)->Arg(1460)->Arg(4096)->Arg(65536)->Arg(512000);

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
