// The binders' lines are debug lines. The other tests of this program check their exact text,
// so the debug switch is on for them; here it is off, and nothing may be written.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/DebugConsole.h"
#include "protocol/FieldBinder.h"
#include "protocol/src/JsonBody.h"
#include "protocol/MessageParsers.h"
#include "protocol/src/NameTables.h"

namespace protocol {
namespace {

class DebugOn : public ::testing::Environment {
public:
    void SetUp() override { platform::SetDebugOutput(true); }
};
const ::testing::Environment* const g_debugOn = ::testing::AddGlobalTestEnvironment(new DebugOn);

TEST(DebugLines, TheBindersStayQuietWhileTheSwitchIsOff) {
    platform::SetDebugOutput(false);
    Json::Value unknownName = parse_body(R"({"Action":"Pause"})");
    Json::Value number = parse_body(R"({"Action":5})");
    std::int32_t field = 0;
    testing::internal::CaptureStderr();
    bind_enum(BindDirection::Read, unknownName, "Action", field, MonitorActionNames);
    bind_enum(BindDirection::Read, number, "Action", field, MonitorActionNames);
    // A login answer without a device type, as the audit saw it on stderr.
    const LoginAnswer answer = parse_login_answer(nullptr, 0);
    const std::string written = testing::internal::GetCapturedStderr();
    platform::SetDebugOutput(true);
    EXPECT_EQ(written, "");
    EXPECT_EQ(answer.ret, 0);

    // The same calls with the switch on write their lines.
    testing::internal::CaptureStderr();
    bind_enum(BindDirection::Read, unknownName, "Action", field, MonitorActionNames);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "!!!!!!!@2 find str:Pause failed!\n");
}

}  // namespace
}  // namespace protocol
