// RTSP clients must authenticate with an account of the clients file, by the configured method;
// each refused client has one log line naming its address, the user it gave and why (the
// challenge that every client gets first is not a refusal); no password shows in the log.

#include <gtest/gtest.h>

#include <ostream>

#include "BridgeFixture.h"
#include "testsupport/SimProcess.h"

namespace lvbridge_test {
namespace {

struct AuthCase {
    const char* name;
    const char* auth;
    std::string user;
    std::string password;
    bool admitted;
    const char* refusal;  // what the log line says after the address; "" for none
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class BridgeAuthTest : public ::testing::TestWithParam<AuthCase> {};

TEST_P(BridgeAuthTest, OnlyKnownAccountsGetPictures) {
    const AuthCase& c = GetParam();
    devclient_test::SimProcess sim;
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port(), c.auth);
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    std::vector<FrameHash> received;
    std::string err;
    const bool ok = ReadRtspFrames(bridge.Url("/cam/1", c.user, c.password), 5, received, err);
    if (c.admitted) {
        EXPECT_TRUE(ok) << err;
        EXPECT_EQ(received.size(), 5u);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(received.empty());
        EXPECT_NE(err.find("401"), std::string::npos) << err;
        // A refused client never wakes the device.
        EXPECT_EQ(bridge.StreamStatus("/cam/1")["logins"].asUInt64(), 0u);
    }
    // The client's whole exchange is over once its connection is closed.
    EXPECT_GE(bridge.Child().WaitForErr({"client=1 closed"}, 10000), 0) << bridge.Child().Err();
    const std::string log = bridge.Child().Err();
    std::vector<std::string> refusals;
    for (const std::string& line : bridge.Child().ErrLines()) {
        if (line.find("auth refused") != std::string::npos) refusals.push_back(line);
    }
    if (c.admitted) {
        EXPECT_TRUE(refusals.empty()) << log;
    } else {
        ASSERT_EQ(refusals.size(), 1u) << log;
        EXPECT_EQ(refusals[0],
                  std::string("lvbridge: client=1 auth refused peer=127.0.0.1") + c.refusal);
    }
    EXPECT_EQ(log.find(kViewerPassword), std::string::npos) << log;
    EXPECT_EQ(log.find("kelpo"), std::string::npos) << log;
    EXPECT_NE(log.find("client=1 connect peer=127.0.0.1"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, BridgeAuthTest,
    ::testing::Values(
        AuthCase{"digest_right", "digest", kViewer, kViewerPassword, true, ""},
        AuthCase{"digest_wrong_password", "digest", kViewer, "guess", false,
                 " user=viewer reason=wrong-password"},
        AuthCase{"digest_unknown_user", "digest", "admin", kViewerPassword, false,
                 " user=admin reason=unknown-user"},
        AuthCase{"digest_none", "digest", "", "", false, " reason=no-credentials"},
        AuthCase{"basic_right", "basic", kViewer, kViewerPassword, true, ""},
        AuthCase{"basic_wrong_password", "basic", kViewer, "guess", false,
                 " user=viewer reason=wrong-password"},
        AuthCase{"basic_unknown_user", "basic", "admin", kViewerPassword, false,
                 " user=admin reason=unknown-user"},
        AuthCase{"basic_none", "basic", "", "", false, " reason=no-credentials"}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lvbridge_test
