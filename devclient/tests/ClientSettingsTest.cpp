/*
 * Runs ClientSettings::FromLookup on a table of setting texts and checks the stall limit it yields
 * in milliseconds, while the stop wait must stay at its default throughout.
 */
#include <gtest/gtest.h>

#include <string>

#include "devclient/ClientSettings.h"

namespace {

TEST(ClientSettings, TheStallLimitIsWholeSecondsUpToADayElseTheDefault) {
    const uint32_t kDefault = devclient::ClientSettings::kDefaultStallMs;
    // 86400 seconds, one day, is the last value taken and becomes 86400000 ms; 86401 gives the
    // default. Zero is a valid setting and stays 0.
    const struct {
        const char* text;  // null: unset
        uint32_t stallMs;
    } cases[] = {
        {nullptr, kDefault}, {"", kDefault},
        {"1", 1000},         {"0", 0},
        {"86400", 86400000}, {"86401", kDefault},
        {"-1", kDefault},    {"5s", kDefault},
        {"x", kDefault},     {"99999999999999999999", kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
        const devclient::ClientSettings s =
            devclient::ClientSettings::FromLookup([&](const char* name) -> const char* {
                return std::string(name) == "LIVEVIEW_STALL_SECONDS" ? c.text : nullptr;
            });
        EXPECT_EQ(s.stallLimitMs, c.stallMs);
        EXPECT_EQ(s.stopWaitMs, devclient::ClientSettings::kDefaultStopWaitMs);
    }
}

}  // namespace
