// Reading the device's answers, odd forms and hostile input included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/MessageId.h"
#include "protocol/MessageParsers.h"
#include "protocol/Packet.h"

namespace protocol {
namespace {

// Wraps the body in a real packet, so each case also passes through the header and its
// body_length. The operation answer tests below differ: they hand the bare body text to their
// parser.
LoginAnswer login_answer(const std::string& body) {
    const Packet packet = build_packet(LOGIN_RSP, 0, body);
    return parse_login_answer(packet.data(), packet.length);
}

// One login body and the four fields expected from it. The label goes into the failure trace,
// since all cases share one loop.
struct LoginCase {
    const char* what;
    std::string body;
    std::int32_t ret;
    std::int32_t device_type;
    std::int32_t channels;
    std::uint32_t session_id;
};

TEST(LoginAnswer, Forms) {
    // A missing or unusable field reads as 0, except deviceType, which becomes 2, the value of the
    // last device type row. The device type key ends in a blank, so the spelling without it counts
    // as missing. 4294967297 is 2^32 + 1 and would turn into channel count 1 if it were cut to 32
    // bits; the expected 0 rules that out.
    const LoginCase cases[] = {
        {"typical",
         R"({ "AliveInterval" : 21, "ChannelNum" : 4, "DeviceType " : "DVR", "ExtraChannel" : 0,
              "Ret" : 100, "SessionID" : "0x0000002A" })",
         100, 0, 4, 0x2A},
        {"NVS with comments",
         "// answer\n{\"Ret\":100,\"DeviceType \":\"NVS\",\"ChannelNum\":16,"
         "\"SessionID\":\"0xabcdef01\" /* id */}",
         100, 1, 16, 0xABCDEF01},
        {"Ret as a string", R"({"Ret":"100","DeviceType ":"DVR","ChannelNum":4})", 0, 0, 4, 0},
        {"Ret as a real", R"({"Ret":100.9,"DeviceType ":"IPC","ChannelNum":1})", 100, 2, 1, 0},
        {"DeviceType without the blank", R"({"Ret":100,"DeviceType":"DVR","ChannelNum":8})", 100, 2,
         8, 0},
        {"SessionID as a number", R"({"Ret":100,"DeviceType ":"DVR","SessionID":42})", 100, 0, 0,
         0},
        {"SessionID without 0x", R"({"Ret":100,"DeviceType ":"DVR","SessionID":"2A"})", 100, 0, 0,
         0},
        {"refused", R"({"Ret":205})", 205, 2, 0, 0},
        {"unknown keys ignored", R"({"Ret":100,"DeviceType ":"DVR","Extra":[1,{"a":2}]})", 100, 0,
         0, 0},
        {"empty body", "", 0, 2, 0, 0},
        {"not JSON", "garbage", 0, 2, 0, 0},
        {"array root", "[100, 4]", 0, 2, 0, 0},
        {"number root", "100", 0, 2, 0, 0},
        {"channel out of range", R"({"Ret":100,"DeviceType ":"DVR","ChannelNum":4294967297})", 100,
         0, 0, 0},
        {"NUL ends the text", std::string("{\"Ret\":100,\"DeviceType \":\"NVS\"}") + '\0' + "{",
         100, 1, 0, 0},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The parser logs to stderr. Only one capture can be active at a time, so each one is
        // closed by GetCapturedStderr before the next pass starts.
        testing::internal::CaptureStderr();
        const LoginAnswer a = login_answer(c.body);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.ret, c.ret);
        EXPECT_EQ(a.deviceType, c.device_type);
        EXPECT_EQ(a.channelNum, c.channels);
        EXPECT_EQ(a.sessionId, c.session_id);
        // Whatever was logged, no session identifier value appears in it.
        EXPECT_EQ(log.find("0x0000002A"), std::string::npos);
        EXPECT_EQ(log.find("abcdef01"), std::string::npos);
    }
}

// Pins the exact log text and, through it, the order of the reads. The first dump has no SessionID
// yet, while the second, written after the device type lookup failed, shows it. The session value
// is masked even though it is only the null created by the lookup.
TEST(LoginAnswer, MissingDeviceTypeLogsItsLines) {
    testing::internal::CaptureStderr();
    const LoginAnswer a = login_answer(R"({"ChannelNum":4,"DeviceType":"DVR","Ret":100})");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.deviceType, 2);
    // The member looked up is created as null, as the value model does, before it is logged.
    EXPECT_EQ(log,
              "1111111111 stream:{ \"AliveInterval\" : null, \"ChannelNum\" : 4, "
              "\"DeviceType\" : \"DVR\", \"DeviceType \" : null, \"Ret\" : 100 }\n\n"
              "Value::asCString:null\n failed!\n"
              "!!!!!!!@2 find str: failed!\n"
              "1111111111 stream:{ \"AliveInterval\" : null, \"ChannelNum\" : 4, "
              "\"DeviceType\" : \"DVR\", \"DeviceType \" : null, \"Ret\" : 100, "
              "\"SessionID\" : *** }\n\n"
              "Value::asCString:***\n failed!\n");
}

TEST(LoginAnswer, ShortOrTruncatedPacketsGiveDefaults) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_login_answer(nullptr, 0).ret, 0);
    const std::uint8_t tiny[5] = {0xFF, 0, 0, 0, 0};
    EXPECT_EQ(parse_login_answer(tiny, sizeof tiny).ret, 0);
    // body_length announces more than the packet holds: only the bytes present are read.
    Packet packet = build_packet(LOGIN_RSP, 0, R"({"Ret":100})");
    // Length bytes 16 and 17 now give 0xFFFF, or 65535, while the body has 11 bytes.
    packet.bytes[16] = 0xFF;
    packet.bytes[17] = 0xFF;
    EXPECT_EQ(parse_login_answer(packet.data(), packet.length).ret, 100);
    // body_length shorter than the buffer: the bytes after the body are not read.
    Packet cut = build_packet(LOGIN_RSP, 0, R"({"Ret":100})");
    // Five bytes leave only {"Ret, which holds no complete member, so ret stays 0.
    cut.bytes[16] = 5;
    EXPECT_EQ(parse_login_answer(cut.data(), cut.length).ret, 0);
    testing::internal::GetCapturedStderr();
}

// One operation answer body with its expected fields. The body is a std::string so that cases can
// be built by repetition, such as 5000 nested brackets.
struct OperationCase {
    const char* what;
    std::string body;
    std::int32_t ret;
    std::uint32_t session_id;
    const char* name;
};

TEST(OperationAnswer, Forms) {
    // The nesting cases guard against the reader throwing or exhausting the stack. With the object
    // around it, Ret was read before the nesting went too deep, so its 100 is kept; the bare array
    // has nothing to keep.
    const OperationCase cases[] = {
        {"accepted", R"({ "Name" : "OPMonitor", "Ret" : 100, "SessionID" : "0x00000010" })", 100,
         0x10, "OPMonitor"},
        {"refused", R"({"Name":"OPMonitor","Ret":103,"SessionID":"0x1"})", 103, 1, "OPMonitor"},
        {"missing Ret", R"({"Name":"OPMonitor"})", 0, 0, "OPMonitor"},
        {"Name as a number", R"({"Name":3,"Ret":100})", 100, 0, ""},
        {"not an object", R"("OPMonitor")", 0, 0, ""},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), 0, 0, ""},
        {"deep inside an object", "{\"Ret\":100,\"x\":" + std::string(1000, '['), 0, 0, ""},
        // A text that stops parsing gives what the reader built up to there.
        {"truncated", R"({"Ret":100,"Name":"OPMon)", 100, 0, ""},
        {"number beyond double", R"({"Ret":1e400,"Name":"n"})", 0, 0, ""},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        OperationAnswer a;
        // The result is assigned inside the macro so that the fields can be compared afterwards.
        EXPECT_NO_THROW(a = parse_operation_answer(
                            reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.ret, c.ret);
        EXPECT_EQ(a.sessionId, c.session_id);
        EXPECT_EQ(a.name, c.name);
    }
    testing::internal::CaptureStderr();
    // A null pointer must give defaults even when the stated length is not zero.
    EXPECT_EQ(parse_operation_answer(nullptr, 10).ret, 0);
    testing::internal::GetCapturedStderr();
}

TEST(OperationAnswer, ArbitraryBytesNeverThrow) {
    // A fixed pseudo-random sequence: every prefix is read without an exception.
    std::vector<std::uint8_t> bytes(600);
    // The start value must not be zero, because the shifts and xors below would then yield zero
    // forever. Being fixed, it makes a failing prefix repeatable.
    std::uint32_t x = 2463534242u;
    // Mostly JSON punctuation, digits and letters of the literals, so that the bytes often get
    // past the first character and reach deeper parser states. A control byte and a non-ASCII byte
    // are mixed in.
    const char alphabet[] = "{}[]\":,0123456789.eE-+tfnul \\/*x\x01\x80";
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Subtracting 1 keeps the terminating NUL of the array out of the choice.
        b = static_cast<std::uint8_t>(alphabet[x % (sizeof alphabet - 1)]);
    }
    testing::internal::CaptureStderr();
    // Lengths run 0, 7, 14 and so on up to 595, which makes 86 prefixes.
    for (std::size_t n = 0; n <= bytes.size(); n += 7) {
        EXPECT_NO_THROW(parse_operation_answer(bytes.data(), n));
        // The same prefix also goes through the packet path, this time with a header whose length
        // matches it.
        const Packet p = build_packet(
            LOGIN_RSP, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
        EXPECT_NO_THROW(parse_login_answer(p.data(), p.length));
    }
    testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace protocol
