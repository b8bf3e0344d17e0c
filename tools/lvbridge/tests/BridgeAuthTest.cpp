// RTSP clients must authenticate with an account of the clients file, by the configured method;
// no password shows in the log.

#include <gtest/gtest.h>

#include <ostream>

#include "BridgeFixture.h"
#include "testsupport/SimProcess.h"

namespace lvbridge_test {
namespace {

// name also becomes the test's name, so it may hold only letters, digits and underscores and must
// be unique.
struct AuthCase {
    const char* name;
    const char* auth;
    std::string user;
    std::string password;
    bool admitted;
};

// gtest calls this to describe a parameter; printing only the name keeps the passwords out of the
// test output.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class BridgeAuthTest : public ::testing::TestWithParam<AuthCase> {};

TEST_P(BridgeAuthTest, OnlyKnownAccountsGetPictures) {
    const AuthCase& c = GetParam();
    devclient_test::SimProcess sim;
    ASSERT_TRUE(sim.Start());
    // Each case gets its own simulated device and bridge, so the login count and the first client
    // number start afresh.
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
        // The 401 separates a refusal from other failures, such as a bridge that cannot be
        // reached, which would also give no frames.
        EXPECT_NE(err.find("401"), std::string::npos) << err;
        // A refused client never wakes the device.
        EXPECT_EQ(bridge.StreamStatus("/cam/1")["logins"].asUInt64(), 0u);
    }
    const std::string log = bridge.Child().Err();
    EXPECT_EQ(log.find(kViewerPassword), std::string::npos) << log;
    EXPECT_EQ(log.find("kelpo"), std::string::npos) << log;
    // Expected in refused cases as well; it also shows that the log was captured, without which
    // the two searches above would pass on an empty text.
    EXPECT_NE(log.find("client=1 connect peer=127.0.0.1"), std::string::npos) << log;
}

// Each method is tried with the right account, a wrong password and no credentials. The "admin"
// case pairs an unknown name with a valid password, so a check of the password alone would fail
// it.
INSTANTIATE_TEST_SUITE_P(
    Accounts, BridgeAuthTest,
    ::testing::Values(AuthCase{"digest_right", "digest", kViewer, kViewerPassword, true},
                      AuthCase{"digest_wrong_password", "digest", kViewer, "guess", false},
                      AuthCase{"digest_unknown_user", "digest", "admin", kViewerPassword, false},
                      AuthCase{"digest_none", "digest", "", "", false},
                      AuthCase{"basic_right", "basic", kViewer, kViewerPassword, true},
                      AuthCase{"basic_wrong_password", "basic", kViewer, "guess", false},
                      AuthCase{"basic_none", "basic", "", "", false}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lvbridge_test
