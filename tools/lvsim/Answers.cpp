/*
 * Builds the simulator's JSON answers and appends them as packets to a caller's byte buffer, after
 * whatever it already holds. Both public functions fill a JSON object and pass it to one helper,
 * which writes it as text and wraps it in a packet. The session id goes out twice, as a number for
 * the header and as hex text in the body.
 */
#include "tools/lvsim/Answers.h"

#include <json/value.h>

#include <cstdio>
#include <string>

#include "tools/lvsim/JsonText.h"
#include "tools/lvsim/NameTables.h"
#include "tools/lvsim/WireHeader.h"

namespace lvsim {
namespace {

// Zero-padded to eight digits: 26 becomes "0x0000001A", ten characters and a terminator, which fit
// the buffer.
std::string SessionText(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

void AppendJson(std::vector<uint8_t>& out, uint16_t messageId, uint32_t sessionId,
                const Json::Value& body) {
    const std::string text = WriteJsonText(body);
    AppendPacket(out, messageId, sessionId, 0, reinterpret_cast<const uint8_t*>(text.data()),
                 text.size());
}

}  // namespace

void AppendLoginAnswer(std::vector<uint8_t>& out, const LoginAnswer& a) {
    Json::Value body(Json::objectValue);
    body["AliveInterval"] = a.aliveInterval;
    body["ChannelNum"] = a.channels;
    // The key ends with a blank.
    body["DeviceType "] = a.deviceTypeText.empty() ? std::string(DeviceTypeName(a.deviceType)) : a.deviceTypeText;
    body["ExtraChannel"] = a.extraChannel;
    body["Ret"] = a.ret;
    body["SessionID"] = SessionText(a.sessionId);
    AppendJson(out, kLoginRsp, a.sessionId, body);
}

void AppendOperationAnswer(std::vector<uint8_t>& out, uint16_t messageId, uint32_t sessionId,
                           int ret) {
    Json::Value body(Json::objectValue);
    body["Name"] = "OPMonitor";
    body["Ret"] = ret;
    body["SessionID"] = SessionText(sessionId);
    AppendJson(out, messageId, sessionId, body);
}

}  // namespace lvsim
