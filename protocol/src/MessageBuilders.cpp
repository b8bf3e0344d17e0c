/*
 * Turns requests into packets ready to send: a typed record is bound to a JSON body with
 * BindDirection::Write, write_body makes the text, and build_packet puts the header in front.
 * Monitor and claim requests share monitor_packet, which wraps their parameters through
 * build_operation_request. The login, keepalive, monitor and claim builders catch std::bad_alloc
 * around their whole body and return an empty Packet, so callers must check for one before
 * sending.
 */
#include "protocol/MessageBuilders.h"

#include <cstdio>
#include <new>

#include "JsonBody.h"
#include "protocol/MessageId.h"
#include "NameTables.h"
#include "PasswordDigest.h"

namespace protocol {

namespace {

// Lets std::bad_alloc pass up to the handlers of its callers. The session id goes out twice, as a
// number in the header and as hex text in the body.
Packet monitor_packet(std::uint16_t message_id, std::uint32_t session_id,
                      MonitorParameters& params) {
    const Json::Value body = build_operation_request(session_id, kOperationMonitor, params);
    return build_packet(message_id, session_id, write_body(body));
}

}  // namespace

Packet build_login_request(std::string_view user_name, std::string_view password) try {
    LoginRequest request;
    // The user name is C text on every path that produces it: a NUL ends it.
    request.userName.assign(user_name.substr(0, user_name.find('\0')));
    request.passWord = password_digest(password);
    // Without a digest there is no login to send; the result is the same empty packet as after a
    // failed allocation.
    if (request.passWord.empty()) return {};
    Json::Value body;
    bind_login_request(BindDirection::Write, body, request);
    // Session 0, because the session id arrives only with the login answer.
    return build_packet(LOGIN_REQ, 0, write_body(body));
} catch (const std::bad_alloc&) {
    return {};
}

Packet build_keepalive(std::uint32_t session_id) try {
    KeepAliveRequest request;
    request.sessionId = session_id;
    Json::Value body;
    bind_keepalive(BindDirection::Write, body, request);
    return build_packet(KEEPALIVE_REQ, session_id, write_body(body));
} catch (const std::bad_alloc&) {
    return {};
}

Packet build_monitor_request(std::uint32_t session_id, std::int32_t channel,
                             std::int32_t combin_mode, std::int32_t stream_type, bool start) try {
    MonitorParameters params;
    params.action = start ? kMonitorActionStart : kMonitorActionStop;
    params.channel = channel;
    params.streamType = stream_type;
    params.transMode = kTransModeTcp;
    params.combinMode = combin_mode;
    return monitor_packet(MONITOR_REQ, session_id, params);
} catch (const std::bad_alloc&) {
    return {};
}

Packet build_claim_request(std::uint32_t session_id, std::int32_t channel, std::int32_t stream_type,
                           std::int32_t combin_mode) try {
    MonitorParameters params;
    params.action = kMonitorActionClaim;
    params.channel = channel;
    params.streamType = stream_type;
    params.transMode = kTransModeTcp;
    params.combinMode = combin_mode;
    return monitor_packet(MONITOR_CLAIM_REQ, session_id, params);
} catch (const std::bad_alloc&) {
    return {};
}

Json::Value build_operation_request(std::uint32_t session_id, std::int32_t operation,
                                    MonitorParameters& params) {
    Json::Value body(Json::objectValue);
    // The longest text is "0xffffffff", 10 characters plus the NUL, so 16 bytes suffice.
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", session_id);
    body["SessionID"] = id;
    const char* name = name_of(OperationNames, operation);
    body["Name"] = name;
    // The operation name is also the key of its parameters: operation 3 gives "Name" = "OPMonitor"
    // and a member "OPMonitor" that holds them.
    bind_monitor_parameters(BindDirection::Write, body[name], params);
    return body;
}

}  // namespace protocol
