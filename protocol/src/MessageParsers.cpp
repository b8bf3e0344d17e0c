/*
 * Reads answers out of received bytes: the JSON text is taken from the body, parsed, and bound to
 * a record with BindDirection::Read. parse_login_answer expects a whole packet with its header,
 * parse_operation_answer the body alone.
 */
#include "protocol/MessageParsers.h"

#include <algorithm>
#include <new>

#include "JsonBody.h"
#include "protocol/PacketHeader.h"

namespace protocol {

LoginAnswer parse_login_answer(const std::uint8_t* packet, std::size_t length) {
    LoginAnswer answer;
    std::size_t body_length = 0;
    if (packet != nullptr && length >= kPacketHeaderSize) {
        // The smaller length wins: with 100 bytes after the header, 300 declared reads 100 and 80
        // declared reads 80.
        body_length = std::min<std::size_t>(length - kPacketHeaderSize, read_body_length(packet));
    }
    try {
        Json::Value root =
            parse_body(body_text(body_length ? packet + kPacketHeaderSize : nullptr, body_length));
        bind_login_answer(BindDirection::Read, root, answer);
    } catch (const std::bad_alloc&) {
        // Drops fields already bound, so no half-filled answer is returned.
        answer = LoginAnswer{};
    }
    return answer;
}

OperationAnswer parse_operation_answer(const std::uint8_t* body, std::size_t length) {
    OperationAnswer answer;
    try {
        Json::Value root = parse_body(body_text(body, length));
        bind_operation_answer(BindDirection::Read, root, answer);
    } catch (const std::bad_alloc&) {
        answer = OperationAnswer{};
    }
    return answer;
}

}  // namespace protocol
