// Reads arbitrary bytes as every kind of answer; nothing may throw or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/src/JsonBody.h"
#include "protocol/MessageId.h"
#include "protocol/MessageParsers.h"
#include "protocol/Packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    protocol::parse_operation_answer(data, size);
    protocol::parse_login_answer(data, size);
    const protocol::Packet packet = protocol::build_packet(
        protocol::LOGIN_RSP, 0, std::string_view(reinterpret_cast<const char*>(data), size));
    protocol::parse_login_answer(packet.data(), packet.length);
    // Whatever parses can be written again.
    const Json::Value root = protocol::parse_body(protocol::body_text(data, size));
    protocol::write_body(root);
    protocol::write_body_masked(root);
    return 0;
}
