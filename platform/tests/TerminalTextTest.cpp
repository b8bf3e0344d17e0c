/*
 * Feeds byte strings to TerminalSafe and compares the exact result: control bytes and malformed
 * UTF-8 must come out as visible \xNN text, while tabs and valid printable UTF-8 pass unchanged.
 */
#include "platform/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Safe(const std::string& s) { return platform::TerminalSafe(s.data(), s.size()); }

TEST(TerminalText, ControlCharactersAreEscapedAndTextPasses) {
    struct Case {
        std::string in;
        std::string out;
    };
    // By default a line feed passes only at the end: "forged\nline\n" keeps its last one and shows
    // the inner one as \x0A. Literals split as "\x9b" "2J" keep the digit 2 out of the hex escape.
    const Case cases[] = {
        {"plain text\n", "plain text\n"},
        {"tab\tkept\n", "tab\tkept\n"},
        {"DVR\x1b[2J\x07", "DVR\\x1B[2J\\x07"},
        {"forged\nline\n", "forged\\x0Aline\n"},
        {"cr\rback\bdel\x7f", "cr\\x0Dback\\x08del\\x7F"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 in utf-8 \xc2\x9b" "2J", "c1 in utf-8 \\xC2\\x9B2J"},
        {"c1 byte \x9b" "2J", "c1 byte \\x9B2J"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(Safe(c.in), c.out) << c.in;
    const std::string styled = "{\n  \"a\" : \"\x1b[1m\"\n}\n";
    EXPECT_EQ(platform::TerminalSafe(styled.data(), styled.size(), platform::LineFeeds::kKeep),
              "{\n  \"a\" : \"\\x1B[1m\"\n}\n");
}

}  // namespace
