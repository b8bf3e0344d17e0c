#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol {

// Where the framing hands the packets it cut out. Implemented by the connection owner (the device
// link). Every call runs on the thread that fed the assembler; `packet` points at the header,
// `length` is 20 + body_length, and the bytes are valid only during the call (copy to keep).
// A sink must not destroy the assembler from inside a call; calling its reset() is allowed.
class PacketSink {
public:
    virtual ~PacketSink() = default;

    // A LOGIN_RSP whose body is shorter than 200 bytes.
    virtual void OnLoginAnswer(const std::uint8_t* packet, std::size_t length) = 0;

    // A MONITOR_RSP, MONITOR_CLAIM_DATA or MONITOR_CLAIM_RSP packet; the owner drops it while no
    // packet handler is installed.
    virtual void OnPacket(const std::uint8_t* packet, std::size_t length) = 0;

    // A header announced a packet larger than the assembler can ever hold, so the stream cannot
    // be followed any further; the owner should close the connection. Reported once per stream.
    virtual void OnStreamBroken() {}
};

}  // namespace protocol
