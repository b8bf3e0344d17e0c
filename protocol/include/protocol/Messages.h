#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "protocol/FieldBinder.h"

namespace protocol {

// Values of the enumerated fields that this client sets.
constexpr std::int32_t kMonitorActionStart = 0;  // MonitorActionNames "Start"
constexpr std::int32_t kMonitorActionStop = 1;   // "Stop"
constexpr std::int32_t kMonitorActionClaim = 2;  // "Claim"
constexpr std::int32_t kTransModeTcp = 0;        // TransModeNames "TCP"
constexpr std::int32_t kEncryptMd5 = 1;          // EncryptTypeNames "MD5"
constexpr std::int32_t kLoginTypeWeb = 2;        // LoginTypeNames "DVRIP-Web"
constexpr std::int32_t kOperationMonitor = 3;    // OperationNames "OPMonitor"
constexpr std::int32_t kResultOk = 100;          // "Ret" of an accepted request

// Body record of LOGIN_REQ.
struct LoginRequest {
    std::string userName;  // "UserName" (8-bit text)
    std::string passWord;  // "PassWord": the 8-character digest, never the password
    std::int32_t encryptType = kEncryptMd5;  // "EncryptType"
    std::int32_t loginType = kLoginTypeWeb;  // "LoginType"
};

// Body record of LOGIN_RSP; all zero before reading.
struct LoginAnswer {
    std::int32_t channelNum = 0;     // "ChannelNum"
    std::int32_t aliveInterval = 0;  // "AliveInterval" (seconds; not used by the client)
    std::int32_t ret = 0;            // "Ret": 100 is success
    std::int32_t deviceType = 0;     // "DeviceType " (trailing blank): 0 DVR, 1 NVS, 2 IPC
    std::uint32_t sessionId = 0;     // "SessionID"
    std::int32_t extraChannel = 0;   // "ExtraChannel"
};

// Parameter record of MONITOR_REQ and MONITOR_CLAIM_REQ.
struct MonitorParameters {
    std::int32_t action = kMonitorActionStart;  // "Action"
    std::int32_t channel = 0;                   // "Parameter"."Channel"
    std::int32_t streamType = 0;                // "Parameter"."StreamType"
    std::int32_t transMode = kTransModeTcp;     // "Parameter"."TransMode"
    std::int32_t combinMode = 0;                // "Parameter"."CombinMode"
};

// Body record of KEEPALIVE_REQ.
struct KeepAliveRequest {
    std::uint32_t sessionId = 0;     // "SessionID"
    std::string name = "KeepAlive";  // "Name"
};

// Body record of MONITOR_RSP and MONITOR_CLAIM_RSP; all zero before reading.
struct OperationAnswer {
    std::uint32_t sessionId = 0;  // "SessionID"
    std::int32_t ret = 0;         // "Ret": 100 is success
    std::string name;             // "Name"
};

// One binding routine per record, serving both directions over the message object `message`.
void bind_login_request(BindDirection dir, Json::Value& message, LoginRequest& record);
void bind_login_answer(BindDirection dir, Json::Value& message, LoginAnswer& record);
void bind_monitor_parameters(BindDirection dir, Json::Value& holder, MonitorParameters& record);
void bind_keepalive(BindDirection dir, Json::Value& message, KeepAliveRequest& record);
void bind_operation_answer(BindDirection dir, Json::Value& message, OperationAnswer& record);

}  // namespace protocol
