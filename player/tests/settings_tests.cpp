#include <gtest/gtest.h>

#include <map>
#include <string>

#include "player/DecodeSettings.h"
#include "player/PlayerSettings.h"
#include "player/VideoLayout.h"
#include "player/src/CPicturePacer.h"

namespace {

// Puts the settings a test chose back to the defaults however it ends.
struct SettingsInUse {
    explicit SettingsInUse(const player::PlayerSettings& s) { player::UsePlayerSettings(s); }
    ~SettingsInUse() { player::UsePlayerSettings({}); }
};

TEST(PlayerSettings, EveryNameIsTakenFromTheLookupAndNothingElse) {
    const std::map<std::string, std::string> env = {{"LIVEVIEW_LATENCY", "low"},
                                                    {"LIVEVIEW_MAX_PICTURE", "700x500"},
                                                    {"LIVEVIEW_DECODE_THREADS", "2"},
                                                    {"LIVEVIEW_ROTATE", "never"},
                                                    {"NOT_A_SETTING", "x"}};
    const player::PlayerSettings s = player::PlayerSettings::FromLookup([&](const char* name) {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(s.latency, "low");
    EXPECT_EQ(s.maxPicture, "700x500");
    EXPECT_EQ(s.decodeThreads, "2");
    EXPECT_EQ(s.rotate, "never");
    const player::PlayerSettings none =
        player::PlayerSettings::FromLookup([](const char*) { return nullptr; });
    EXPECT_TRUE(none.latency.empty() && none.maxPicture.empty() && none.decodeThreads.empty() &&
                none.rotate.empty());
}

TEST(PlayerSettings, TheSettingsInUseReachWhatIsMadeNext) {
    const struct {
        const char* name;
        player::PlayerSettings settings;
        LatencyMode latency;
        int32_t maxWidth, maxHeight, threads;
        TurnSetting turn;
    } cases[] = {
        {"defaults",
         {},
         LatencyMode::Bounded,
         4096,
         2304,
         DecodeSettings::Defaults().nThreads,
         TurnSetting::Auto},
        {"all set",
         {"unbounded", "700x500", "3", "always"},
         LatencyMode::Unbounded,
         700,
         500,
         3,
         TurnSetting::Always},
        {"bad values keep the defaults",
         {"soon", "9x9", "99", "sideways"},
         LatencyMode::Bounded,
         4096,
         2304,
         DecodeSettings::Defaults().nThreads,
         TurnSetting::Auto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsInUse use(c.settings);
        EXPECT_EQ(LatencyModeFromSettings(), c.latency);
        const DecodeSettings d = DecodeSettings::FromSettings();
        EXPECT_EQ(d.nMaxWidth, c.maxWidth);
        EXPECT_EQ(d.nMaxHeight, c.maxHeight);
        EXPECT_EQ(d.nThreads, c.threads);
        EXPECT_EQ(TurnSettingFromSettings(), c.turn);
    }
}

}  // namespace
