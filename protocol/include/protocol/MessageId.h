#pragma once

#include <cstdint>

namespace protocol {

// Message identifiers carried in PacketHeader::message_id.
constexpr std::uint16_t LOGIN_REQ = 1000;           // client -> device, JSON
constexpr std::uint16_t LOGIN_RSP = 1001;           // device -> client, JSON
constexpr std::uint16_t KEEPALIVE_REQ = 1006;       // client -> device, JSON
constexpr std::uint16_t MONITOR_REQ = 1410;         // client -> device, JSON (login link)
constexpr std::uint16_t MONITOR_RSP = 1411;         // device -> client, JSON
constexpr std::uint16_t MONITOR_CLAIM_DATA = 1412;  // device -> client, raw stream bytes
constexpr std::uint16_t MONITOR_CLAIM_REQ = 1413;   // client -> device, JSON (claimed link)
constexpr std::uint16_t MONITOR_CLAIM_RSP = 1414;   // device -> client, JSON

}  // namespace protocol
