/*
 * Builds the JSON bodies that tests send and reads the answers back, so a test can log in and
 * carry the session id into its next requests. Spaces and the closing newline matter, because the
 * simulator warns about a body in another layout. Texts go in unescaped, so they must hold no
 * quotes or backslashes.
 */
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/lvsim/tests/RawClient.h"

namespace lvsim_test {

// Request bodies exactly as a client of the protocol writes them.
inline std::string LoginBody(const std::string& user, const std::string& digest) {
    return "{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", \"PassWord\" : \"" +
           digest + "\", \"UserName\" : \"" + user + "\" }\n";
}
inline std::string MonitorBody(const char* action, int channel, const char* combin,
                               const char* stream, uint32_t session) {
    // The whole body has to fit in 400 bytes, as snprintf cuts off what is longer. The session id
    // goes out unpadded, 0x1a for 26, while KeepAliveBody writes 0x0000001A.
    char text[400];
    std::snprintf(text, sizeof text,
                  "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"%s\", "
                  "\"Parameter\" : { \"Channel\" : %d, \"CombinMode\" : \"%s\", \"StreamType\" : "
                  "\"%s\", \"TransMode\" : \"TCP\" } }, \"SessionID\" : \"0x%x\" }\n",
                  action, channel, combin, stream, session);
    return text;
}
inline std::string KeepAliveBody(uint32_t session) {
    char text[100];
    std::snprintf(text, sizeof text, "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x%08X\" }\n",
                  session);
    return text;
}

inline Json::Value ParseJson(const std::string& body) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string error;
    reader->parse(body.data(), body.data() + body.size(), &root, &error);
    return root;
}

inline uint32_t SessionOf(const Json::Value& answer) {
    // Base 16 accepts the 0x prefix, so "0x1A" gives 26. Without a number, as after a login that
    // got no answer, stoul throws.
    return static_cast<uint32_t>(std::stoul(answer["SessionID"].asString(), nullptr, 16));
}

// Digests of a few passwords, worked out apart from lvsim's code.
constexpr const char kDigestKelpo[] = "Q68x4xwT";
constexpr const char kDigestEmpty[] = "tlJwpbo6";
constexpr const char kDigestSecret[] = "awAU3E4X";
constexpr const char kDigestPColonW[] = "iiJ3QOZL";  // "p:w"

// Written out apart from WireHeader.h, so a changed id there shows up as failing tests.
constexpr uint16_t kLoginReq = 1000, kLoginRsp = 1001, kKeepAlive = 1006, kMonitorReq = 1410,
                   kMonitorRsp = 1411, kClaimData = 1412, kClaimReq = 1413, kClaimRsp = 1414;

// Logs in on `client`; the answer's JSON (null when none came).
inline Json::Value Login(RawClient& client, const std::string& user, const std::string& digest) {
    // The header carries session 0, since no session exists before the login.
    client.Send(kLoginReq, 0, LoginBody(user, digest));
    const auto answer = client.Receive();
    if (!answer || answer->messageId != kLoginRsp) return Json::Value();
    return ParseJson(answer->body);
}

}  // namespace lvsim_test
