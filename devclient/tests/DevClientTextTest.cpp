// The library's words for its codes: one sentence each, and no two codes alike.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "devclient/DevClient.h"

namespace {

// strchr finds the first full stop, so requiring it at the last position rules out an earlier one.
// The length test comes first in the chain, so text[n - 1] is not evaluated for an empty string;
// five characters is the shortest text that passes.
bool OneSentence(const char* text) {
    if (text == nullptr) return false;
    const size_t n = std::strlen(text);
    // A capital first, one full stop at the end and none before it (abbreviations aside).
    return n > 4 && text[0] >= 'A' && text[0] <= 'Z' && text[n - 1] == '.' &&
           std::strchr(text, '.') == text + n - 1;
}

TEST(DevClientText, EveryErrorCodeHasItsOwnSentence) {
    // Zero is in the list too, so it needs a sentence of its own, different from the fallback for
    // unknown codes.
    const uint32_t codes[] = {
        DEVCLIENT_GENERAL_FAILURE, DEVCLIENT_NO_MEMORY,       DEVCLIENT_INVALID_HANDLE,
        DEVCLIENT_OPEN_FAILED,     DEVCLIENT_CLOSE_FAILED,    DEVCLIENT_INVALID_PARAM,
        DEVCLIENT_INIT_FAILED,     DEVCLIENT_RELEASE_FAILED,  DEVCLIENT_TIMER_FAILED,
        DEVCLIENT_LOGIN_PASSWORD,  DEVCLIENT_LOGIN_NO_USER,   DEVCLIENT_LOGIN_TIMEOUT,
        DEVCLIENT_LOGIN_ALREADY,   DEVCLIENT_LOGIN_LOCKED,    DEVCLIENT_LOGIN_USER_INVALID,
        DEVCLIENT_LOGIN_BUSY,      DEVCLIENT_LOGIN_NO_DEVICE, DEVCLIENT_LOGIN_FAILED,
        DEVCLIENT_LOGIN_REASON_8,  DEVCLIENT_LINK_CONNECT,    DEVCLIENT_CLAIM_SEND,
        DEVCLIENT_TIMEOUT,         DEVCLIENT_BAD_ANSWER,      0u};
    // Held as a std::string so that the comparisons below go by content, not by pointer.
    const std::string unknown = DevClient_ErrorText(0x12345678u);
    std::set<std::string> seen;
    for (const uint32_t code : codes) {
        const char* text = DevClient_ErrorText(code);
        EXPECT_TRUE(OneSentence(text)) << std::hex << code << ": " << (text ? text : "null");
        EXPECT_NE(unknown, text) << std::hex << code;
        // insert reports false when an equal text is already in the set, so the later of two codes
        // sharing a sentence fails here.
        EXPECT_TRUE(seen.insert(text).second) << std::hex << code << " shares " << text;
    }
    EXPECT_TRUE(OneSentence(unknown.c_str()));
}

TEST(DevClientText, EveryLossReasonHasItsOwnSentence) {
    const int32_t reasons[] = {DEVCLIENT_LOSS_CLOSED,      DEVCLIENT_LOSS_RESET,
                               DEVCLIENT_LOSS_SEND_FAILED, DEVCLIENT_LOSS_KEEPALIVE,
                               DEVCLIENT_LOSS_STALLED,     DEVCLIENT_LOSS_USER_TIMEOUT,
                               DEVCLIENT_LOSS_LINK_FAILED, DEVCLIENT_LOSS_BAD_STREAM};
    // 0, -1 and 1000 must share one fallback text; the loop then requires something else for each
    // listed reason.
    const std::string unknown = DevClient_LossText(0);
    EXPECT_EQ(unknown, DevClient_LossText(-1));
    EXPECT_EQ(unknown, DevClient_LossText(1000));
    std::set<std::string> seen;
    for (const int32_t reason : reasons) {
        const char* text = DevClient_LossText(reason);
        EXPECT_TRUE(OneSentence(text)) << reason << ": " << (text ? text : "null");
        EXPECT_NE(unknown, text) << reason;
        EXPECT_TRUE(seen.insert(text).second) << reason << " shares " << text;
    }
}

}  // namespace
