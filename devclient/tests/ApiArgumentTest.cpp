// Checks of the entry points that need no device.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "devclient/DevClient.h"
#include "devclient/src/LoginArguments.h"
#include "platform/TextCodec.h"

namespace {

// Reasons 1 to 7 follow one rule, 0x80000063 plus the reason, so 3 gives 0x80000066. The rows for
// 8 and 9 break it (0x8000006D and 0x8000006B), and the remaining rows, zero and a negative reason
// among them, share 0x8000006C as the fallback.
TEST(LoginReason, MapsEveryReasonToItsCode) {
    struct Case {
        int32_t reason;
        uint32_t code;
    };
    const Case cases[] = {
        {1, 0x80000064u},  {2, 0x80000065u},   {3, 0x80000066u},  {4, 0x80000067u},
        {5, 0x80000068u},  {6, 0x80000069u},   {7, 0x8000006Au},  {8, 0x8000006Du},
        {9, 0x8000006Bu},  {0, 0x8000006Cu},   {10, 0x8000006Cu}, {100, 0x8000006Cu},
        {-1, 0x8000006Cu}, {203, 0x8000006Cu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DevClientLoginReasonToError(c.reason), c.code) << c.reason;
}

TEST(LoginArguments, RefusesBadArgumentsWithoutTouchingTheReason) {
    // One byte over the longest user name that AcceptsTheLimits passes.
    const std::string user65(65, 'a');
    // Nine characters of a well-formed address plus 111 blanks make 120 bytes, so this row also
    // has text after a valid address.
    const std::string address120 = "127.0.0.1" + std::string(111, ' ');
    struct Case {
        const char* what;
        const char* address;
        int32_t port;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"null address", nullptr, 34567, "admin", ""},
        {"null user", "127.0.0.1", 34567, nullptr, ""},
        {"null password", "127.0.0.1", 34567, "admin", nullptr},
        {"65-byte user", "127.0.0.1", 34567, user65.c_str(), ""},
        {"port 0", "127.0.0.1", 0, "admin", ""},
        {"port 65536", "127.0.0.1", 65536, "admin", ""},
        {"negative port", "127.0.0.1", -1, "admin", ""},
        {"host name", "localhost", 34567, "admin", ""},
        {"short address", "127.1", 34567, "admin", ""},
        {"empty address", "", 34567, "admin", ""},
        {"address with text after it", "127.0.0.1x", 34567, "admin", ""},
        {"120-byte address", address120.c_str(), 34567, "admin", ""},
    };
    for (const Case& c : cases) {
        // The reason and the channel count start at values no refused login would produce, so a
        // write to either output before the arguments are checked shows up below.
        int32_t reason = 12345;
        DevClientDeviceInfo info{};
        info.channelCount = 77;
        EXPECT_EQ(DevClient_Login(c.address, c.port, c.user, c.password, &info, &reason), 0)
            << c.what;
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM) << c.what;
        // A login that was attempted reports its reason here; a refused argument must leave the
        // caller's variable as it was, so the two cases can be told apart.
        EXPECT_EQ(reason, 12345) << c.what;
        EXPECT_EQ(info.channelCount, 77) << c.what;
    }
}

TEST(LoginArguments, AcceptsTheLimits) {
    const std::string user64(64, 'a');
    // Both ends of the port range, 1 and 65535, are accepted, as are a 64-byte user, an empty user
    // and an empty password. Only null is refused for the strings, not emptiness.
    EXPECT_TRUE(devclient::LoginArgumentsValid("127.0.0.1", 1, user64.c_str(), ""));
    EXPECT_TRUE(devclient::LoginArgumentsValid("255.255.255.255", 65535, "", "x"));
    EXPECT_FALSE(devclient::LoginArgumentsValid("256.0.0.1", 1, "admin", ""));
}

TEST(LoginArguments, ConvertsTheUserNameAsAWholeString) {
    platform::SetCodePage("GBK");
    char out[devclient::kUserNameBufferSize];
    // U+4E2D is D6 D0 in GBK and E4 B8 AD in UTF-8; ASCII passes through around it.
    ASSERT_TRUE(devclient::ConvertUserName("a\xD6\xD0z", out));
    EXPECT_STREQ(out, "a\xE4\xB8\xADz");
    // A double-byte character cut in half is refused, not guessed.
    EXPECT_FALSE(devclient::ConvertUserName("ab\xD6", out));
    EXPECT_EQ(out[0], '\0');

    int32_t reason = 55;
    EXPECT_EQ(DevClient_Login("127.0.0.1", 34567, "ab\xD6", "", nullptr, &reason), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);
    EXPECT_EQ(reason, 55);

    platform::SetCodePage("ISO-8859-1");
    // 64 Latin-1 bytes become 128 UTF-8 bytes: still fits the 130-byte buffer with its NUL.
    const std::string latin(64, '\xE9');
    ASSERT_TRUE(devclient::ConvertUserName(latin.c_str(), out));
    EXPECT_EQ(std::string(out).size(), 128u);
    platform::SetCodePage("");
}

TEST(Handles, UnknownHandlesAreRefused) {
    DevClient_Init(nullptr, nullptr);
    // The library is initialised first, so the refusals concern the handle alone. The values cover
    // zero, a negative number and two positive numbers that were never handed out, since no login
    // has been made since Init.
    for (DevClientHandle h : {0, -1, 1, 12345}) {
        EXPECT_EQ(DevClient_Logout(h), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
        EXPECT_EQ(DevClient_StartRealPlay(h, 1, 0, 0), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
        EXPECT_EQ(DevClient_StopRealPlay(h), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
        EXPECT_EQ(DevClient_SetRealDataCallback(h, nullptr, nullptr), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
        EXPECT_EQ(DevClient_PTZControl(h, 0, 1, 0, 0, 0, 0), 0);
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    }
    DevClient_Cleanup();
    // The loop left DEVCLIENT_INVALID_HANDLE on this thread, so reading 0 here shows that Cleanup
    // itself records a result.
    EXPECT_EQ(DevClient_GetLastError(), 0u);
}

TEST(LastError, IsKeptPerThread) {
    // Both start at 1, which matches neither expected code, so a thread that stored nothing would
    // fail the checks.
    uint32_t otherBefore = 1;
    uint32_t otherAfter = 1;
    EXPECT_EQ(DevClient_Logout(7), 0);
    std::thread other([&] {
        otherBefore = DevClient_GetLastError();
        DevClient_Login(nullptr, 1, "a", "", nullptr, nullptr);
        otherAfter = DevClient_GetLastError();
    });
    // The join also orders the other thread's writes before the reads below, which is why plain
    // variables are enough.
    other.join();
    EXPECT_EQ(otherBefore, 0u);
    EXPECT_EQ(otherAfter, DEVCLIENT_INVALID_PARAM);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    // A success leaves the code in place; Init is a success.
    EXPECT_EQ(DevClient_Init(nullptr, nullptr), 1);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    DevClient_Cleanup();
}

TEST(InitCleanup, CleanupWithoutInitChangesNothing) {
    DevClient_Cleanup();
    EXPECT_EQ(DevClient_GetLastError(), 0u);
    EXPECT_EQ(DevClient_Init(nullptr, nullptr), 1);
    // A repeated Init succeeds like the first. The two Cleanups that follow must leave 0 as the
    // last error.
    EXPECT_EQ(DevClient_Init(nullptr, nullptr), 1);
    DevClient_Cleanup();
    DevClient_Cleanup();
    EXPECT_EQ(DevClient_GetLastError(), 0u);
}

}  // namespace
