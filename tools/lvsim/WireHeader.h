#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lvsim {

// The 20-byte packet header, device side. Little-endian fields:
//   0 mark (FF) | 1-3 zero | 4-7 session id | 8-11 zero | 12 channel | 13 zero |
//   14-15 message id | 16-19 body length
constexpr size_t kHeaderSize = 20;
constexpr uint8_t kMark = 0xFF;

enum MessageId : uint16_t {
    kLoginReq = 1000,
    kLoginRsp = 1001,
    kKeepAliveReq = 1006,
    kMonitorReq = 1410,
    kMonitorRsp = 1411,
    kMonitorClaimData = 1412,
    kMonitorClaimReq = 1413,
    kMonitorClaimRsp = 1414,
};

struct WireHeader {
    uint8_t mark = kMark;
    uint32_t sessionId = 0;
    uint8_t channel = 0;
    uint16_t messageId = 0;
    uint32_t bodyLength = 0;
    // True when any byte the format keeps zero (1-3, 8-11, 13) is not.
    bool reservedSet = false;
};

// Reads the header at p (kHeaderSize bytes).
WireHeader ReadHeader(const uint8_t* p);

// Writes a header with every reserved byte zero into p (kHeaderSize bytes).
void WriteHeader(uint8_t* p, uint16_t messageId, uint32_t sessionId, uint8_t channel,
                 uint32_t bodyLength);

// Appends a header and body to out.
void AppendPacket(std::vector<uint8_t>& out, uint16_t messageId, uint32_t sessionId,
                  uint8_t channel, const uint8_t* body, size_t bodyLength);

}  // namespace lvsim
