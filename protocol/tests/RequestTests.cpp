// Requests as they go on the wire: header bytes and body text, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/src/JsonBody.h"
#include "protocol/MessageBuilders.h"
#include "protocol/MessageId.h"
#include "protocol/PacketHeader.h"
#include "protocol/src/PasswordDigest.h"

namespace protocol {
namespace {

// Assembles the value by hand, so the header checks do not lean on read_header. Only the top byte
// needs the cast: 0x80 or more shifted left by 24, such as the 0xDE of session 0xDEADBEEF, does
// not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// packet.length counts header and body together, so the packet must hold at least
// kPacketHeaderSize bytes. Passing the length explicitly keeps a NUL in the string, which the
// search for one in the header test depends on.
std::string body_of(const Packet& packet) {
    return std::string(reinterpret_cast<const char*>(packet.data()) + kPacketHeaderSize,
                       packet.length - kPacketHeaderSize);
}

struct HeaderCase {
    const char* what;
    std::function<Packet()> build;
    std::uint16_t message_id;
    std::uint32_t session_id;
};

TEST(RequestHeader, OnlyMarkSessionIdMessageIdAndLengthAreSet) {
    const HeaderCase cases[] = {
        {"login", [] { return build_login_request("admin", "secret"); }, LOGIN_REQ, 0},
        {"keepalive", [] { return build_keepalive(0xDEADBEEF); }, KEEPALIVE_REQ, 0xDEADBEEF},
        {"monitor start", [] { return build_monitor_request(0x01020304, 4, 17, 1, true); },
         MONITOR_REQ, 0x01020304},
        {"monitor stop", [] { return build_monitor_request(0xFFFFFFFF, 0, 0, 0, false); },
         MONITOR_REQ, 0xFFFFFFFF},
        {"claim", [] { return build_claim_request(0x80, 16, 0, 25); }, MONITOR_CLAIM_REQ, 0x80},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Packet packet = c.build();
        ASSERT_TRUE(packet);
        // Demands at least one body byte, without which body.back() below would be undefined.
        ASSERT_GT(packet.length, kPacketHeaderSize);
        const std::uint8_t* h = packet.data();
        EXPECT_EQ(h[0], 0xFF);
        EXPECT_EQ(le32(h + 4), c.session_id);
        EXPECT_EQ(h[14] | h[15] << 8, c.message_id);
        EXPECT_EQ(le32(h + 16), packet.length - kPacketHeaderSize);
        // The checks above cover bytes 0, 4 to 7 and 14 to 19; these nine are the rest of the 20,
        // leaving no header byte unchecked. Byte 12 is the channel's place, so the claim for
        // channel 16 shows that these requests leave the header's channel at zero and name it in
        // the body.
        for (int i : {1, 2, 3, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(h[i], 0) << "byte " << i;
        // A JSON body ends with its line feed and carries no NUL.
        const std::string body = body_of(packet);
        EXPECT_EQ(body.back(), '\n');
        EXPECT_EQ(body.find('\0'), std::string::npos);
    }
}

TEST(RequestHeader, LoginHeaderOfAHundredByteBody) {
    const Packet packet = build_packet(LOGIN_REQ, 0, std::string(100, 'x'));
    ASSERT_TRUE(packet);
    // Low byte first, 0xE8 0x03 is message id 0x03E8 = 1000 and 0x64 is body length 100. That
    // field leaves out the header, while packet.length is 20 + 100 = 120.
    const std::uint8_t expected[20] = {0xFF, 0, 0, 0, 0,    0,    0,    0, 0, 0,
                                       0,    0, 0, 0, 0xE8, 0x03, 0x64, 0, 0, 0};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()), 20),
              std::string(reinterpret_cast<const char*>(expected), 20));
    EXPECT_EQ(packet.length, 120u);
}

TEST(RequestHeader, DeviceHeaderRoundTripsWithChannel) {
    PacketHeader header;
    header.session_id = 0x11223344;
    header.channel = 7;
    header.message_id = MONITOR_CLAIM_DATA;
    header.body_length = 999;  // replaced by the real body size
    const std::uint8_t body[3] = {1, 2, 3};
    const Packet packet = build_packet(header, body, sizeof body);
    ASSERT_TRUE(packet);
    const PacketHeader back = read_header(packet.data());
    EXPECT_EQ(back.mark, 0xFF);
    EXPECT_EQ(back.session_id, 0x11223344u);
    EXPECT_EQ(back.channel, 7);
    EXPECT_EQ(back.message_id, MONITOR_CLAIM_DATA);
    EXPECT_EQ(back.body_length, 3u);
    // Writer and reader could agree on a wrong offset and still round-trip, so the channel is also
    // looked up in the raw bytes.
    EXPECT_EQ(packet.data()[12], 7);
}

struct LoginCase {
    const char* user;
    const char* escaped;
};

TEST(RequestBody, LoginTextWithEscapedUserNames) {
    const std::string digest = password_digest("pw");
    ASSERT_EQ(digest.size(), 8u);
    const LoginCase cases[] = {
        {"admin", "admin"},
        {"", ""},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"tab\tnl\ncr\r", "tab\\tnl\\ncr\\r"},
        {"\x01\x1f\b\f", "\\u0001\\u001f\\b\\f"},
        {"caf\xc3\xa9/x", "caf\xc3\xa9/x"},  // UTF-8 and '/' pass unchanged
    };
    // A fixed-size name buffer handed over whole: the name ends at its NUL.
    const std::string padded = std::string("admin") + std::string(125, '\0');
    // The name handed over is 130 bytes long. Finding the closing quote straight after admin shows
    // that none of the 125 NULs reached the body, not even as an escape.
    const Packet from_buffer = build_login_request(padded, "pw");
    ASSERT_TRUE(from_buffer);
    EXPECT_NE(body_of(from_buffer).find("\"UserName\" : \"admin\" }\n"), std::string::npos);
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.user);
        const Packet packet = build_login_request(c.user, "pw");
        ASSERT_TRUE(packet);
        // Compares the whole body, so key order, spacing and the final line feed are fixed along
        // with the escapes.
        EXPECT_EQ(body_of(packet),
                  std::string("{ \"EncryptType\" : \"MD5\", \"LoginType\" : \"DVRIP-Web\", "
                              "\"PassWord\" : \"") +
                      digest + "\", \"UserName\" : \"" + c.escaped + "\" }\n");
    }
}

TEST(RequestBody, LoginBodyParsesBackToTheUserName) {
    const std::string user = "we\"ird\\ \x02 name";
    const Packet packet = build_login_request(user, "");
    ASSERT_TRUE(packet);
    const Json::Value root = parse_body(body_of(packet));
    ASSERT_TRUE(root.isObject());
    EXPECT_EQ(root["UserName"].asString(), user);
    EXPECT_EQ(root["PassWord"].asString(), password_digest(""));
}

struct TextCase {
    const char* what;
    std::function<Packet()> build;
    const char* text;
};

// Keepalive prints the session as eight upper-case digits with leading zeros (0xabc gives
// 0x00000ABC), monitor and claim in lower case without padding (0x1f). Argument order differs too:
// build_monitor_request takes the combination before the stream type, build_claim_request after
// it. So 25, 1 in the stop case gives COMBIN_1_16 with Extra1, and 0, 17 in the claim case gives
// Main with COMBIN_1_4.
TEST(RequestBody, KeepAliveAndMonitorTexts) {
    const TextCase cases[] = {
        {"keepalive zero", [] { return build_keepalive(0); },
         "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x00000000\" }\n"},
        {"keepalive upper", [] { return build_keepalive(0xabc); },
         "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x00000ABC\" }\n"},
        {"start zero session", [] { return build_monitor_request(0, 4, 0, 0, true); },
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Start\", \"Parameter\" : "
         "{ \"Channel\" : 4, \"CombinMode\" : \"NONE\", \"StreamType\" : \"Main\", "
         "\"TransMode\" : \"TCP\" } }, \"SessionID\" : \"0x0\" }\n"},
        {"stop", [] { return build_monitor_request(0xABCDEF12, 16, 25, 1, false); },
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Stop\", \"Parameter\" : "
         "{ \"Channel\" : 16, \"CombinMode\" : \"COMBIN_1_16\", \"StreamType\" : \"Extra1\", "
         "\"TransMode\" : \"TCP\" } }, \"SessionID\" : \"0xabcdef12\" }\n"},
        {"claim", [] { return build_claim_request(0x1f, 8, 0, 17); },
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : "
         "{ \"Channel\" : 8, \"CombinMode\" : \"COMBIN_1_4\", \"StreamType\" : \"Main\", "
         "\"TransMode\" : \"TCP\" } }, \"SessionID\" : \"0x1f\" }\n"},
        {"negative channel", [] { return build_claim_request(1, -3, 0, 1); },
         "{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Claim\", \"Parameter\" : "
         "{ \"Channel\" : -3, \"CombinMode\" : \"COMBIN_1\", \"StreamType\" : \"Main\", "
         "\"TransMode\" : \"TCP\" } }, \"SessionID\" : \"0x1\" }\n"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Packet packet = c.build();
        ASSERT_TRUE(packet);
        EXPECT_EQ(body_of(packet), c.text);
    }
}

// Depends on the debug switch being on, which the global environment in DebugLines.cpp sees to;
// with it off the log would be empty.
TEST(RequestBody, UnknownCombinationLogsAndFallsBackToLastRow) {
    testing::internal::CaptureStderr();
    const Packet packet = build_monitor_request(1, 4, 26, 7, true);
    // Ends the capture before the first ASSERT, whose early return would otherwise leave stderr
    // captured for the tests that follow.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(packet);
    // Fields are bound in record order: stream type before combination mode.
    EXPECT_EQ(log, "!!!!!!!@1 find value:7 failed!\n!!!!!!!@1 find value:26 failed!\n");
    // Valid values give the same names, 0 for NONE and 1 for Extra1, so the body alone cannot show
    // that a fallback happened; the log can.
    const std::string body = body_of(packet);
    EXPECT_NE(body.find("\"CombinMode\" : \"NONE\""), std::string::npos);
    EXPECT_NE(body.find("\"StreamType\" : \"Extra1\""), std::string::npos);
}

}  // namespace
}  // namespace protocol
