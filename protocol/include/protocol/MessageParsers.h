#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Messages.h"

namespace protocol {

// Reads a whole LOGIN_RSP packet (header + body, `length` bytes) into a cleared LoginAnswer.
// The body is what follows the header, bounded by both `length` and body_length, up to its first
// NUL. Too short, unparsable or partial input gives the defaults (ret 0 means refused).
LoginAnswer parse_login_answer(const std::uint8_t* packet, std::size_t length);

// Reads the body (`length` bytes after the header) of MONITOR_RSP or MONITOR_CLAIM_RSP into a
// cleared OperationAnswer.
OperationAnswer parse_operation_answer(const std::uint8_t* body, std::size_t length);

}  // namespace protocol
