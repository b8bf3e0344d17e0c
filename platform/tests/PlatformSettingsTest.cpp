/*
 * Feeds made-up environments to PlatformSettings::FromLookup, checks the parsed fields, then
 * applies them and checks what the rest of the platform code answers. Applied settings stay in
 * force between rows, so each row has to replace what the one before it set.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/DebugConsole.h"
#include "platform/PlatformSettings.h"
#include "platform/TextCodec.h"

namespace {

// An environment of its own, so the test does not touch the process's.
struct FakeEnvironment {
    std::map<std::string, std::string> values;
    const char* operator()(const char* name) const {
        // An unset name gives null, as getenv does. Otherwise the pointer leads into the map and
        // holds only while this object keeps that entry.
        const auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    }
};

TEST(PlatformSettings, AreTakenFromTheLookupAndApplied) {
    const struct {
        std::map<std::string, std::string> env;
        bool debug;
        std::string codePage;
    } cases[] = {
        {{}, false, ""},
        {{{"LIVEVIEW_DEBUG", "1"}}, true, ""},
        {{{"LIVEVIEW_DEBUG", "0"}}, false, ""},
        {{{"LIVEVIEW_DEBUG", "yes"}}, false, ""},
        {{{"LIVEVIEW_CODEPAGE", "GBK"}, {"LIVEVIEW_DEBUG", "1"}}, true, "GBK"},
    };
    for (const auto& c : cases) {
        const platform::PlatformSettings s =
            platform::PlatformSettings::FromLookup(FakeEnvironment{c.env});
        EXPECT_EQ(s.debugOutput, c.debug);
        EXPECT_EQ(s.codePage, c.codePage);
        platform::UsePlatformSettings(s);
        EXPECT_EQ(platform::DebugOutputEnabled(), c.debug);
        if (!c.codePage.empty()) EXPECT_EQ(platform::AnsiCodePage(), c.codePage);
    }
    // The last row leaves debug output on; applying default settings turns it off again.
    platform::UsePlatformSettings({});
    EXPECT_FALSE(platform::DebugOutputEnabled());
}

}  // namespace
