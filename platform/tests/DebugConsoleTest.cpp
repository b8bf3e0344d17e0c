/*
 * Captures stderr to check that DebugPrintf writes the formatted text and nothing more, whether
 * short or long.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/DebugConsole.h"

namespace {

TEST(DebugPrintf, WritesExactlyWhatTheFormatGives) {
    testing::internal::CaptureStderr();
    platform::DebugPrintf("client select error\n");
    // Neither this call nor the one before it ends a line by itself, so an added newline or prefix
    // would show in the comparison.
    platform::DebugPrintf("%s=%d", "n", -7);
    platform::DebugPrintf("\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "client select error\nn=-7\n");
}

TEST(DebugPrintf, LongLineIsWrittenWhole) {
    const std::string body(3000, 'x');
    testing::internal::CaptureStderr();
    platform::DebugPrintf("%s\n", body.c_str());
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.size(), body.size() + 1);
    EXPECT_TRUE(written == body + "\n") << "the long line was cut or altered";
}

}  // namespace
