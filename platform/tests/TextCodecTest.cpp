#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/TextCodec.h"

namespace {

// Chooses the code page (a program's LIVEVIEW_CODEPAGE) for one test and goes back to the
// locale's after it.
class CodePageTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetCodePage(""); }
    static void Use(const char* codePage) { platform::SetCodePage(codePage); }
};

// "中文" in GBK and in UTF-8, and its UTF-16 units.
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::u16string kUtf16 = u"\u4E2D\u6587";

TEST_F(CodePageTest, TheSettingChoosesTheCodePage) {
    Use("GBK");
    EXPECT_EQ(platform::AnsiCodePage(), "GBK");
    Use("UTF-8");
    EXPECT_EQ(platform::AnsiCodePage(), "UTF-8");
}

TEST_F(CodePageTest, Utf8PassesThroughUnchangedBothWays) {
    Use("UTF-8");
    // Holds UTF-8 sequences of one, two, three and four bytes, so each length is covered in both
    // directions.
    const std::string text = "admin \xC3\xA9 " + kUtf8 + " \xF0\x9F\x98\x80";
    std::string out;
    ASSERT_TRUE(platform::AnsiToUtf8(text, out));
    EXPECT_EQ(out, text);
    ASSERT_TRUE(platform::Utf8ToAnsi(text, out));
    EXPECT_EQ(out, text);
    std::u16string wide;
    ASSERT_TRUE(platform::AnsiToUtf16(kUtf8, wide));
    EXPECT_EQ(wide, kUtf16);
}

TEST_F(CodePageTest, GbkRoundTripsThroughUtf8AndUtf16) {
    Use("GBK");
    const std::string ansi = "cam " + kGbk + "!";
    std::string utf8;
    ASSERT_TRUE(platform::AnsiToUtf8(ansi, utf8));
    EXPECT_EQ(utf8, "cam " + kUtf8 + "!");
    std::string back;
    ASSERT_TRUE(platform::Utf8ToAnsi(utf8, back));
    EXPECT_EQ(back, ansi);

    std::u16string wide;
    ASSERT_TRUE(platform::AnsiToUtf16(kGbk, wide));
    EXPECT_EQ(wide, kUtf16);
    ASSERT_TRUE(platform::Utf16ToAnsi(wide, back));
    EXPECT_EQ(back, kGbk);
}

TEST_F(CodePageTest, LongTextGrowsTheOutputBuffer) {
    // ASCII grows by nothing, GBK to UTF-8 by half: both must come out whole.
    Use("GBK");
    std::string ansi;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        ansi += kGbk;
        expected += kUtf8;
    }
    std::string utf8;
    ASSERT_TRUE(platform::AnsiToUtf8(ansi, utf8));
    EXPECT_EQ(utf8, expected);
    std::u16string wide;
    ASSERT_TRUE(platform::AnsiToUtf16(ansi, wide));
    // Each round adds two characters of one UTF-16 unit each, so 5000 rounds give 10000 units. The
    // same text is 20000 bytes in GBK and 30000 in UTF-8.
    EXPECT_EQ(wide.size(), 10000u);
}

TEST_F(CodePageTest, EmptyTextConvertsToEmpty) {
    for (const char* cp : {"UTF-8", "GBK"}) {
        Use(cp);
        std::string out = "stale";
        EXPECT_TRUE(platform::AnsiToUtf8("", out));
        EXPECT_TRUE(out.empty());
        std::u16string wide = u"stale";
        EXPECT_TRUE(platform::AnsiToUtf16("", wide));
        EXPECT_TRUE(wide.empty());
    }
}

struct Refused {
    const char* codePage;
    std::string input;
};

TEST_F(CodePageTest, InvalidOrIncompleteSequencesAreRefusedWithEmptyOutput) {
    const Refused cases[] = {
        {"GBK", "ab\xD6"},           // lead byte without its trail byte
        {"GBK", kGbk.substr(0, 3)},  // second character cut in half
        {"UTF-8", "ab\xE4\xB8"},     // three-byte sequence cut short
        {"UTF-8", "\xC3"},           // lone lead byte
        {"UTF-8", "a\x80z"},         // stray continuation byte
        {"UTF-8", "\xC0\xAF"},       // overlong encoding
    };
    for (const Refused& c : cases) {
        Use(c.codePage);
        std::string out = "stale";
        EXPECT_FALSE(platform::AnsiToUtf8(c.input, out)) << c.codePage;
        EXPECT_TRUE(out.empty()) << c.codePage;
        std::u16string wide = u"stale";
        EXPECT_FALSE(platform::AnsiToUtf16(c.input, wide)) << c.codePage;
        EXPECT_TRUE(wide.empty()) << c.codePage;
    }
    // UTF-8 text cut in half is refused on the way to GBK too.
    Use("GBK");
    std::string out = "stale";
    // Four of the six bytes leave the first character whole and the second with its lead byte
    // alone. The part that could be converted must not stay in the output.
    EXPECT_FALSE(platform::Utf8ToAnsi(kUtf8.substr(0, 4), out));
    EXPECT_TRUE(out.empty());
}

TEST_F(CodePageTest, UnpairedSurrogateAndUnmappableCharacterAreRefused) {
    Use("GBK");
    std::string out = "stale";
    EXPECT_FALSE(platform::Utf16ToAnsi(std::u16string(1, static_cast<char16_t>(0xD800)), out));
    EXPECT_TRUE(out.empty());
    // U+1F600 has no GBK form.
    EXPECT_FALSE(platform::Utf8ToAnsi("\xF0\x9F\x98\x80", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(CodePageTest, AStatefulCodePageEndsInItsInitialShiftState) {
    // Without the closing escape, text appended after the conversion would read as kanji.
    Use("ISO-2022-JP");
    std::string ansi;
    ASSERT_TRUE(platform::Utf8ToAnsi("\xE6\x97\xA5", ansi));  // U+65E5
    // ESC $ B switches to the two-byte kanji set, "F|" is the character, and ESC ( B returns to
    // ASCII.
    EXPECT_EQ(ansi, "\x1B$BF|\x1B(B");
    std::string utf8;
    ASSERT_TRUE(platform::AnsiToUtf8(ansi + "a", utf8));
    EXPECT_EQ(utf8,
              "\xE6\x97\xA5"
              "a");
}

// Convert takes both character sets by name, so this test needs neither the variable nor the
// fixture.
TEST(TextConvert, UnknownCharacterSetFails) {
    std::string out = "stale";
    EXPECT_FALSE(platform::Convert("NO-SUCH-CHARSET", "UTF-8", "abc", out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
