// Name tables, the field binders in both directions, the writer layout and the binders' log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/FieldBinder.h"
#include "protocol/src/JsonBody.h"
#include "protocol/src/NameTables.h"

namespace protocol {
namespace {

// Several tables repeat a value or leave gaps. 18 belongs to both ClearPreset and GotoPreset, and
// the reverse lookup gives the earlier row. A value without a row gives an empty string, while an
// unknown name gives an empty optional.
TEST(NameTables, FirstMatchWinsForDuplicateNamesAndValues) {
    EXPECT_STREQ(name_of(PTZCommandNames, 18), "ClearPreset");
    EXPECT_EQ(value_of(PTZCommandNames, "GotoPreset"), 18);
    EXPECT_EQ(value_of(PTZCommandNames, "ClearPreset"), 18);
    EXPECT_STREQ(name_of(PTZCommandNames, 19), "");
    EXPECT_STREQ(name_of(PTZCommandNames, 10), "FocusFar");
    EXPECT_STREQ(name_of(LogEventNames, 9), "VideoTour");
    EXPECT_EQ(value_of(LogEventNames, "StorageNotExist"), 9);
    EXPECT_STREQ(name_of(ConfigNames, 20), "");
    EXPECT_EQ(value_of(AlarmEventNames, "NetAbort"), 13);
    EXPECT_STREQ(name_of(CombinModeNames, 0), "NONE");
    EXPECT_STREQ(name_of(OperationNames, 3), "OPMonitor");
    EXPECT_FALSE(value_of(MonitorActionNames, "start").has_value());  // case-sensitive
    EXPECT_FALSE(value_of(MonitorActionNames, "").has_value());
}

// The last row matters as much as the count, because reading an unknown name falls back to it.
// Appending a row to a table therefore changes what unknown names turn into.
TEST(NameTables, RowCountsAndLastRows) {
    const struct {
        const NameTable& table;
        std::size_t rows;
        const char* last;
    } cases[] = {
        {MonitorActionNames, 3, "Claim"},
        {StreamTypeNames, 2, "Extra1"},
        {TransModeNames, 4, "RTP"},
        {CombinModeNames, 26, "NONE"},
        {OperationNames, 12, "OPTimeSetting"},
        {LoginTypeNames, 10, "MegaEye"},
        {EncryptTypeNames, 3, "3DES"},
        {DeviceTypeNames, 3, "IPC"},
        {PlayBackActionNames, 9, "DownloadStop"},
        {PTZCommandNames, 36, "Reset"},
        {AlarmEventNames, 19, "NetIPConflict"},
        {ConfigNames, 40, "NetWork.NetARSP"},
        {LogEventNames, 25, "NewFile"},
        {AudioEncodeTypeNames, 15, "IMA_ADPCM_8K16BIT"},
        {ConfigGroupNames, 8, "Preview"},
        {KeyboardKeyNames, 8, "Right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        EXPECT_EQ(c.table.size(), c.rows);
        EXPECT_STREQ(c.table.last().name, c.last);
    }
}

std::string write_one(const Json::Value& v) { return write_body(v); }

TEST(Writer, LayoutOfEveryKind) {
    Json::Value obj(Json::objectValue);
    obj["b"] = -5;
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so it shows that unsigned
    // values are not printed as negative.
    obj["a"] = Json::Value(Json::UInt(4000000000u));
    obj["Z"] = 1.5;
    obj["_"] = true;
    obj["n"] = Json::Value();
    obj["arr"].append(1);
    obj["arr"].append("x");
    obj["e"] = Json::Value(Json::objectValue);
    // Upper case sorts before '_' and lower case (byte order).
    EXPECT_EQ(write_one(obj),
              "{ \"Z\" : 1.5, \"_\" : true, \"a\" : 4000000000, \"arr\" : [ 1, \"x\" ], "
              "\"b\" : -5, \"e\" : {  }, \"n\" : null }\n");
    // Doubles are printed in short form, not with all 17 digits.
    EXPECT_EQ(write_one(Json::Value(0.1)), "0.1\n");
    EXPECT_EQ(write_one(Json::Value(1e300)), "1e+300\n");
    EXPECT_EQ(write_one(Json::Value(false)), "false\n");
    EXPECT_EQ(write_one(Json::Value(std::string("q\"\\\x7f", 4))), "\"q\\\"\\\\\x7f\"\n");
    EXPECT_EQ(write_one(Json::Value(std::string("a\0b", 3))), "\"a\\u0000b\"\n");
}

// Masking goes by member name at any depth and whatever the type: the number 7 inside Inner is
// hidden as well as the strings. The mask has no quotes, so this text is for logs and is not valid
// JSON.
TEST(Writer, MaskedTextHidesSecrets) {
    Json::Value obj;
    obj["SessionID"] = "0x0000ABCD";
    obj["PassWord"] = "tlJwpbo6";
    obj["Ret"] = 100;
    obj["Inner"]["SessionID"] = 7;
    EXPECT_EQ(write_body_masked(obj),
              "{ \"Inner\" : { \"SessionID\" : *** }, \"PassWord\" : ***, \"Ret\" : 100, "
              "\"SessionID\" : *** }\n");
}

TEST(Writer, ReparsesToTheSameValue) {
    Json::Value obj = parse_body(R"({"k":[1,-2,3.25,"s\u0001",{"x":null}],"t":true})");
    // Without this check, a failed parse could give null on both sides and the comparison would
    // pass.
    ASSERT_TRUE(obj.isObject());
    EXPECT_EQ(parse_body(write_body(obj)), obj);
}

TEST(Parser, CommentsAndBadTexts) {
    // The line comment ends at the newline, so the closing brace after it still counts.
    const Json::Value with_comments = parse_body("/* c */ { \"Ret\" : 100 // line\n }");
    EXPECT_EQ(with_comments["Ret"].asInt(), 100);
    EXPECT_TRUE(parse_body("").isNull());
    EXPECT_TRUE(parse_body(std::string(10000, '[')).isNull());  // too deep: defaults, no throw
}

// A JSON text and the number expected from its member "v".
struct IntCase {
    const char* json;
    std::int32_t expected;
};

TEST(BindInt, ReadConversions) {
    const IntCase cases[] = {
        {R"({"v":100})", 100},
        {R"({"v":-7})", -7},
        {R"({"v":100.9})", 100},
        {R"({"v":-100.9})", -100},
        {R"({"v":true})", 1},
        {R"({"v":false})", 0},
        {R"({"v":"100"})", 0},
        {R"({"v":null})", 0},
        {R"({"v":[1]})", 0},
        {R"({"v":{"a":1}})", 0},
        {R"({})", 0},
        {R"({"v":2147483647})", 2147483647},
        {R"({"v":-2147483648})", -2147483647 - 1},
        {R"({"v":2147483648})", 0},
        {R"({"v":4294967296})", 0},
        {R"({"v":-9223372036854775808})", 0},
        {R"({"v":18446744073709551615})", 0},
        {R"({"v":1e300})", 0},
        {R"({"v":-3e9})", 0},
        {R"({"v":2147483647.9})", 2147483647},
        {R"([1,2])", 0},
        {R"(42)", 0},
        {R"("str")", 0},
        {R"(null)", 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.json);
        Json::Value root = parse_body(c.json);
        // A start value that no case expects, so a field left untouched cannot pass for one set to
        // 0.
        std::int32_t field = 12345;
        bind_int(BindDirection::Read, root, "v", field);
        EXPECT_EQ(field, c.expected);
    }
}

// Pause is not in the table, so the field gets 2, the value of the last row, Claim. The log line
// names the text that was not found.
TEST(BindEnum, ReadUnknownNameLogsAndGivesLastRow) {
    Json::Value root = parse_body(R"({"Action":"Pause"})");
    std::int32_t field = 0;
    testing::internal::CaptureStderr();
    bind_enum(BindDirection::Read, root, "Action", field, MonitorActionNames);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!!!!!!!@2 find str:Pause failed!\n");
    EXPECT_EQ(field, 2);
}

// A value that is not a string is logged first with its whole holder and then by itself. It then
// counts as an empty name, whose lookup fails too, hence the third line and the last row's value.
TEST(BindEnum, ReadNumberLogsMemberTextLinesThenEmptyName) {
    Json::Value root = parse_body(R"({"Action":5,"Other":"x"})");
    std::int32_t field = 0;
    testing::internal::CaptureStderr();
    bind_enum(BindDirection::Read, root, "Action", field, MonitorActionNames);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "1111111111 stream:{ \"Action\" : 5, \"Other\" : \"x\" }\n\n"
              "Value::asCString:5\n failed!\n"
              "!!!!!!!@2 find str: failed!\n");
    EXPECT_EQ(field, 2);
}

// Covers all 26 rows of the table. A value without a name would be written as an empty string and
// read back as the last row, NONE, which is 0, so any gap from 1 to 25 would fail here.
TEST(BindEnum, WriteAndReadRoundTrip) {
    for (std::int32_t v = 0; v <= 25; ++v) {
        Json::Value obj;
        std::int32_t in = v;
        bind_enum(BindDirection::Write, obj, "CombinMode", in, CombinModeNames);
        std::int32_t out = -1;
        bind_enum(BindDirection::Read, obj, "CombinMode", out, CombinModeNames);
        EXPECT_EQ(out, v);
    }
}

// A JSON text and the number expected in the field, which starts at 77.
struct HexCase {
    const char* json;
    std::uint32_t expected;
};

// Unlike the integer binder, a malformed string leaves the field as it was, so 77 means nothing
// was stored. The prefix must be a lower-case 0x followed by at least one hex digit, while the
// digits may be in either case. Reading stops at the first other character or after eight digits.
TEST(BindHex, ReadForms) {
    const HexCase cases[] = {
        {R"({"SessionID":"0x0000ABCD"})", 0xABCD},
        {R"({"SessionID":"0xdeadbeef"})", 0xDEADBEEF},
        {R"({"SessionID":"0xDeAdBeEf"})", 0xDEADBEEF},
        {R"({"SessionID":"0x1f"})", 0x1F},
        {R"({"SessionID":"0x123456789"})", 0x12345678},  // at most 8 digits
        {R"({"SessionID":"0x12zz"})", 0x12},
        {R"({"SessionID":"0000ABCD"})", 77},  // no "0x": unchanged
        {R"({"SessionID":"0X0000ABCD"})", 77},
        {R"({"SessionID":"0x"})", 77},
        {R"({"SessionID":"0xg"})", 77},
        {R"({"SessionID":""})", 77},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.json);
        Json::Value root = parse_body(c.json);
        std::uint32_t field = 77;
        bind_hex(BindDirection::Read, root, "SessionID", field);
        EXPECT_EQ(field, c.expected);
    }
}

// The value must be hidden in both places it could appear, the dump of the holder and the line for
// the member itself. The final search also looks for the plain decimal form.
TEST(BindHex, NumberIsNotReadAndItsValueIsNotLogged) {
    Json::Value root = parse_body(R"({"Ret":100,"SessionID":305419896})");
    std::uint32_t field = 0;
    testing::internal::CaptureStderr();
    bind_hex(BindDirection::Read, root, "SessionID", field);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(field, 0u);
    EXPECT_EQ(log,
              "1111111111 stream:{ \"Ret\" : 100, \"SessionID\" : *** }\n\n"
              "Value::asCString:***\n failed!\n");
    EXPECT_EQ(log.find("305419896"), std::string::npos);
}

// Short values are padded with zeros, so the text always has the same width: 0xab becomes
// 0x000000AB.
TEST(BindHex, WriteIsEightUpperCaseDigits) {
    Json::Value obj;
    std::uint32_t v = 0xab;
    bind_hex(BindDirection::Write, obj, "SessionID", v);
    EXPECT_EQ(obj["SessionID"].asString(), "0x000000AB");
}

TEST(BindString, ReadStopsAtNulAndMissingGivesEmpty) {
    Json::Value root = parse_body(R"({"Name":"ab\u0000cd"})");
    std::string field = "old";
    bind_string(BindDirection::Read, root, "Name", field);
    EXPECT_EQ(field, "ab");
    testing::internal::CaptureStderr();
    // The field still holds "ab" from the read above, so the empty result shows that a missing
    // member overwrites it.
    bind_string(BindDirection::Read, root, "Missing", field);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(field, "");
    EXPECT_NE(log.find("Value::asCString:null\n failed!\n"), std::string::npos);
}

// Whatever the root is, the binders must fall back instead of throwing, as accessing a member of a
// non-object would in the JSON library. The text {bad covers a failed parse.
TEST(Binders, NonObjectHoldersReadAsDefaultsWithoutThrowing) {
    for (const char* json : {"[1,2,3]", "42", "\"text\"", "true", "null", "{bad"}) {
        SCOPED_TRACE(json);
        Json::Value root = parse_body(json);
        std::int32_t i = 9;
        std::int32_t e = 9;
        std::uint32_t h = 9;
        std::string s = "x";
        testing::internal::CaptureStderr();
        // The last call reads through a nested holder that does not exist and must also end in the
        // default. It reuses i, so the check below sees the result of that second read.
        EXPECT_NO_THROW({
            bind_int(BindDirection::Read, root, "Ret", i);
            bind_enum(BindDirection::Read, root, "DeviceType ", e, DeviceTypeNames);
            bind_hex(BindDirection::Read, root, "SessionID", h);
            bind_string(BindDirection::Read, root, "Name", s);
            bind_int(BindDirection::Read, nested_holder(root, "Parameter"), "Channel", i);
        });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(i, 0);
        EXPECT_EQ(e, 2);
        // The hex field keeps its starting value, while the other three are overwritten with their
        // defaults.
        EXPECT_EQ(h, 9u);
        EXPECT_EQ(s, "");
    }
}

}  // namespace
}  // namespace protocol

namespace protocol {
namespace {

// The binders also accept an array index in place of a member name. Writing starts from a null
// value, which becomes an array as its elements are set in order, and the same four indexes are
// then read back.
TEST(Binders, ArrayElementsBothWays) {
    Json::Value array;
    std::int32_t action = 1;
    std::int32_t number = -9;
    std::uint32_t hex = 0xA;
    std::string text = "s";
    bind_enum(BindDirection::Write, array, 0u, action, MonitorActionNames);
    bind_int(BindDirection::Write, array, 1u, number);
    bind_hex(BindDirection::Write, array, 2u, hex);
    bind_string(BindDirection::Write, array, 3u, text);
    EXPECT_EQ(write_body(array), "[ \"Stop\", -9, \"0x0000000A\", \"s\" ]\n");

    std::int32_t action_in = 0;
    std::int32_t number_in = 0;
    std::uint32_t hex_in = 0;
    std::string text_in;
    bind_enum(BindDirection::Read, array, 0u, action_in, MonitorActionNames);
    bind_int(BindDirection::Read, array, 1u, number_in);
    bind_hex(BindDirection::Read, array, 2u, hex_in);
    bind_string(BindDirection::Read, array, 3u, text_in);
    EXPECT_EQ(action_in, 1);
    EXPECT_EQ(number_in, -9);
    EXPECT_EQ(hex_in, 0xAu);
    EXPECT_EQ(text_in, "s");

    // Reading past the end or from an object gives defaults and leaves the holder as it was.
    testing::internal::CaptureStderr();
    // Plain indexing on a mutable JSON value would grow the array to reach the index. The size
    // check below shows that this read does not, unlike a read by name, which adds a null member.
    bind_int(BindDirection::Read, array, 1000000u, number_in);
    Json::Value object = parse_body(R"({"a":1})");
    bind_string(BindDirection::Read, object, 0u, text_in);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(number_in, 0);
    EXPECT_EQ(text_in, "");
    EXPECT_EQ(array.size(), 4u);
    EXPECT_EQ(write_body(object), "{ \"a\" : 1 }\n");
}

}  // namespace
}  // namespace protocol
