/*
 * Ties record fields to their JSON member names, one function per record, with BindDirection
 * choosing whether the record fills the JSON or the JSON fills the record. Both directions share
 * the same names and tables, so a change here affects reading and writing alike. The order of the
 * calls does not set the order on the wire, since write_body sorts members by name.
 */
#include "protocol/Messages.h"

#include "NameTables.h"

namespace protocol {

void bind_login_request(BindDirection dir, Json::Value& message, LoginRequest& record) {
    bind_string(dir, message, "UserName", record.userName);
    bind_string(dir, message, "PassWord", record.passWord);
    bind_enum(dir, message, "EncryptType", record.encryptType, EncryptTypeNames);
    bind_enum(dir, message, "LoginType", record.loginType, LoginTypeNames);
}

void bind_login_answer(BindDirection dir, Json::Value& message, LoginAnswer& record) {
    bind_int(dir, message, "ChannelNum", record.channelNum);
    bind_int(dir, message, "AliveInterval", record.aliveInterval);
    bind_int(dir, message, "Ret", record.ret);
    // The devices send this key with a trailing blank.
    bind_enum(dir, message, "DeviceType ", record.deviceType, DeviceTypeNames);
    // The id is hex text in the body, unlike the integers around it.
    bind_hex(dir, message, "SessionID", record.sessionId);
    bind_int(dir, message, "ExtraChannel", record.extraChannel);
}

// `holder` is the member named after the operation, not the message root. "Action" sits directly
// in it, the other four fields one level down in "Parameter".
void bind_monitor_parameters(BindDirection dir, Json::Value& holder, MonitorParameters& record) {
    bind_enum(dir, holder, "Action", record.action, MonitorActionNames);
    // The nested holder is looked up afresh for each field.
    bind_int(dir, nested_holder(holder, "Parameter"), "Channel", record.channel);
    bind_enum(dir, nested_holder(holder, "Parameter"), "StreamType", record.streamType,
              StreamTypeNames);
    bind_enum(dir, nested_holder(holder, "Parameter"), "TransMode", record.transMode,
              TransModeNames);
    bind_enum(dir, nested_holder(holder, "Parameter"), "CombinMode", record.combinMode,
              CombinModeNames);
}

void bind_keepalive(BindDirection dir, Json::Value& message, KeepAliveRequest& record) {
    bind_hex(dir, message, "SessionID", record.sessionId);
    bind_string(dir, message, "Name", record.name);
}

void bind_operation_answer(BindDirection dir, Json::Value& message, OperationAnswer& record) {
    bind_hex(dir, message, "SessionID", record.sessionId);
    bind_int(dir, message, "Ret", record.ret);
    bind_string(dir, message, "Name", record.name);
}

}  // namespace protocol
