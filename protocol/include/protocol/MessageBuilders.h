#pragma once

#include <json/value.h>

#include <cstdint>
#include <string_view>

#include "protocol/Messages.h"
#include "protocol/Packet.h"

namespace protocol {

// Every builder returns one whole packet (header + body, caller owns it) ready for the send
// queue, or an empty Packet when memory runs out (the request then counts as not sent).

// LOGIN_REQ with session_id 0. `user_name` is 8-bit text ending at its first NUL, if any;
// `password` (all its bytes) enters only through its digest.
Packet build_login_request(std::string_view user_name, std::string_view password);

// KEEPALIVE_REQ; "SessionID" as "0x%08X", header session_id set.
Packet build_keepalive(std::uint32_t session_id);

// MONITOR_REQ with action "Start" (start) or "Stop", transport "TCP"; header session_id set.
Packet build_monitor_request(std::uint32_t session_id, std::int32_t channel,
                             std::int32_t combin_mode, std::int32_t stream_type, bool start);

// MONITOR_CLAIM_REQ with action "Claim", transport "TCP"; first packet on a new live link.
Packet build_claim_request(std::uint32_t session_id, std::int32_t channel, std::int32_t stream_type,
                           std::int32_t combin_mode);

// Body object shared by the monitor requests: "SessionID" as "0x%x", "Name" the operation's
// name, and a member of that name holding `params` bound in the Write direction.
Json::Value build_operation_request(std::uint32_t session_id, std::int32_t operation,
                                    MonitorParameters& params);

}  // namespace protocol
