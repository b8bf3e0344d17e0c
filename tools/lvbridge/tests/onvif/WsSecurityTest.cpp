/*
 * Tests ParseUtcTime and UsernameTokenChecker against a fixed clock, so no result depends on when
 * they run. The time cases call the parser directly. The token cases go through the fixture's
 * Check, which puts a security header into a SOAP envelope, parses it and gives its Header element
 * to a checker that remembers nonces between calls. gtest builds a new fixture, and with it a new
 * checker, for each test, so nonces used in one test do not count in another.
 */
#include <gtest/gtest.h>

#include "OnvifTestTokens.h"
#include "tools/lvbridge/onvif/OnvifXml.h"
#include "tools/lvbridge/onvif/WsSecurity.h"

namespace {

using lvbridge::onvif::ParseUtcTime;
using lvbridge::onvif::TokenOutcome;
using lvbridge::onvif::UsernameTokenChecker;

constexpr int64_t kNow = 1799118656;  // 2027-01-05T03:10:56Z

struct TimeCase {
    const char* text;
    bool ok;
    int64_t seconds;
};

// An offset is taken off the written time to reach UTC: 04:10:56+01:00 less one hour is 03:10:56Z,
// and 02:40:56-00:30 plus half an hour is the same second. A fraction is dropped, so .123 still
// gives kNow.
TEST(UtcTime, ReadsTheFormsClientsSend) {
    const TimeCase cases[] = {
        {"2027-01-05T03:10:56Z", true, kNow},
        {"2027-01-05T03:10:56.123Z", true, kNow},
        {"2027-01-05T04:10:56+01:00", true, kNow},
        {"2027-01-05T02:40:56-00:30", true, kNow},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2027-01-05T03:10:56", false, 0},    // no zone: local time of whom?
        {"2027-13-05T03:10:56Z", false, 0},   // month 13
        {"2027-01-05 03:10:56Z", false, 0},   // no T
        {"2027-01-05T03:10:56.Z", false, 0},  // a dot without digits
        {"27-01-05T03:10:56Z", false, 0},
        {"", false, 0},
        {"2027-01-05T03:10:56Zjunk", false, 0},
    };
    for (const TimeCase& c : cases) {
        // Starts at a value no case expects, so a parser that returned true without writing its
        // result would fail even the 1970 case, which expects 0.
        int64_t seconds = -1;
        EXPECT_EQ(ParseUtcTime(c.text, seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

class TokenTest : public ::testing::Test {
protected:
    // Runs one security header through the checker at kNow. Text that does not parse fails the
    // test and returns early, so the header is not looked for in a null document.
    TokenOutcome Check(const std::string& securityXml, std::string* userOut = nullptr) {
        std::string error;
        const std::string text = onvif_test::Envelope(securityXml, "<tds:GetDeviceInformation/>");
        lvbridge::onvif::XmlDocPtr doc = lvbridge::onvif::ParseXml(text, error);
        EXPECT_TRUE(doc) << error;
        if (!doc) return TokenOutcome::Malformed;
        const xmlNode* header = lvbridge::onvif::FindChild(xmlDocGetRootElement(doc.get()),
                                                           lvbridge::onvif::ns::kSoap, "Header");
        std::string user;
        const TokenOutcome outcome = m_checker.Check(header, kNow, user);
        if (userOut != nullptr) *userOut = user;
        return outcome;
    }
    // Two accounts, so that one's password can be tried with the other's name, and a window of 300
    // seconds to either side of the clock.
    UsernameTokenChecker m_checker{{{"viewer", "Pa55-word"}, {"second", "other"}}, 300};
};

// One checker sees all rows in turn, so the rows built with UsernameToken use different nonces:
// one admitted earlier would come back as Replayed. Times 301 seconds off in either direction are
// Stale, while exactly 300 seconds old is admitted, so the limit itself belongs to the window.
TEST_F(TokenTest, EachRefusalHasItsReason) {
    const std::string now = onvif_test::UtcText(kNow);
    struct Case {
        const char* what;
        std::string xml;
        TokenOutcome outcome;
    } cases[] = {
        {"good", onvif_test::UsernameToken("viewer", "Pa55-word", "nonce-0001", now),
         TokenOutcome::Admitted},
        {"second account", onvif_test::UsernameToken("second", "other", "nonce-0002", now),
         TokenOutcome::Admitted},
        {"wrong password", onvif_test::UsernameToken("viewer", "Pa55-wore", "nonce-0003", now),
         TokenOutcome::WrongPassword},
        {"another account's password",
         onvif_test::UsernameToken("viewer", "other", "nonce-0004", now),
         TokenOutcome::WrongPassword},
        {"unknown user", onvif_test::UsernameToken("nobody", "Pa55-word", "nonce-0005", now),
         TokenOutcome::UnknownUser},
        {"stale",
         onvif_test::UsernameToken("viewer", "Pa55-word", "nonce-0006",
                                   onvif_test::UtcText(kNow - 301)),
         TokenOutcome::Stale},
        {"from the future",
         onvif_test::UsernameToken("viewer", "Pa55-word", "nonce-0007",
                                   onvif_test::UtcText(kNow + 301)),
         TokenOutcome::Stale},
        {"at the window's edge",
         onvif_test::UsernameToken("viewer", "Pa55-word", "nonce-0008",
                                   onvif_test::UtcText(kNow - 300)),
         TokenOutcome::Admitted},
        {"short nonce", onvif_test::UsernameToken("viewer", "Pa55-word", "1234567", now),
         TokenOutcome::Malformed},
        {"no token", "", TokenOutcome::NoToken},
        {"plain text password",
         "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>viewer</"
         "Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordText\">Pa55-word</Password>"
         "</UsernameToken></Security>",
         TokenOutcome::PlainPassword},
        {"nonce not Base64",
         "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>viewer</"
         "Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">AAAA</Password>"
         "<Nonce>**not base64**</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
             now + "</Created></UsernameToken></Security>",
         TokenOutcome::Malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.xml), c.outcome) << c.what;
}

TEST_F(TokenTest, ANonceIsTakenOnceWithinTheWindow) {
    const std::string token = onvif_test::UsernameToken("viewer", "Pa55-word", "once-only-nonce",
                                                        onvif_test::UtcText(kNow));
    std::string user;
    EXPECT_EQ(Check(token, &user), TokenOutcome::Admitted);
    EXPECT_EQ(user, "viewer");
    // The token is the same to the byte: its password is still right and its time still current,
    // so only the nonce record can refuse it.
    EXPECT_EQ(Check(token), TokenOutcome::Replayed);
    // The same nonce with a wrong password is refused as that, and takes no place in the record.
    EXPECT_EQ(Check(onvif_test::UsernameToken("viewer", "bad", "fresh-nonce-1",
                                              onvif_test::UtcText(kNow))),
              TokenOutcome::WrongPassword);
    EXPECT_EQ(Check(onvif_test::UsernameToken("viewer", "Pa55-word", "fresh-nonce-1",
                                              onvif_test::UtcText(kNow))),
              TokenOutcome::Admitted);
}

// Every token carries the same time and the clock stands still, so no nonce grows old during the
// loop and room in the record cannot come from expiry.
TEST_F(TokenTest, TheNonceRecordStaysBounded) {
    // Far more tokens than the record holds: each is still admitted once, and the newest ones
    // are still refused a second time.
    const size_t count = UsernameTokenChecker::kMaxNonces + 500;
    const std::string created = onvif_test::UtcText(kNow);
    size_t admitted = 0;
    for (size_t i = 0; i < count; ++i) {
        // The suffix keeps the nonces long enough: "n-0" alone has three characters, and the
        // refusal cases show that seven are too few.
        if (Check(onvif_test::UsernameToken("viewer", "Pa55-word",
                                            "n-" + std::to_string(i) + "-padding", created)) ==
            TokenOutcome::Admitted) {
            ++admitted;
        }
    }
    EXPECT_EQ(admitted, count);
    // The last nonce, number kMaxNonces + 499, is the newest one, so it must have outlived
    // whatever was dropped to make room.
    EXPECT_EQ(Check(onvif_test::UsernameToken(
                  "viewer", "Pa55-word", "n-" + std::to_string(count - 1) + "-padding", created)),
              TokenOutcome::Replayed);
}

}  // namespace
