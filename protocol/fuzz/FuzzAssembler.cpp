// Feeds arbitrary bytes to the framing in pieces chosen by the input, and checks that every
// routed packet is whole and lies within what was fed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/PacketAssembler.h"
#include "protocol/PacketHeader.h"

namespace {

class CheckingSink : public protocol::PacketSink {
public:
    void OnLoginAnswer(const std::uint8_t* packet, std::size_t length) override {
        check(packet, length);
        if (length > protocol::kPacketHeaderSize + protocol::PacketAssembler::kMaxLoginAnswerBody)
            std::abort();
    }
    void OnPacket(const std::uint8_t* packet, std::size_t length) override {
        check(packet, length);
    }

private:
    static void check(const std::uint8_t* packet, std::size_t length) {
        if (length < protocol::kPacketHeaderSize || packet[0] != protocol::kPacketMark)
            std::abort();
        if (length != protocol::kPacketHeaderSize + protocol::read_body_length(packet))
            std::abort();
        // Touch every byte, so the sanitizer sees a read out of bounds.
        volatile std::uint8_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) sum = sum + packet[i];
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    CheckingSink sink;
    protocol::PacketAssembler assembler(sink);
    const std::size_t step = 1 + data[0] % 64;
    ++data;
    --size;
    for (std::size_t pos = 0; pos < size; pos += step) {
        const std::size_t n = size - pos < step ? size - pos : step;
        assembler.on_bytes(data + pos, static_cast<std::ptrdiff_t>(n));
        if (assembler.fill_count() > protocol::PacketAssembler::kCapacity) std::abort();
    }
    return 0;
}
