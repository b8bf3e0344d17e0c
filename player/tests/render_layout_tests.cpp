// Where the picture goes in the window and when full screen turns it.
#include <gtest/gtest.h>

#include "player/VideoLayout.h"

namespace {

TEST(TurnRule, OnlyFullScreenTurnsAndAutoOnlyALandscapePictureOnAPortraitScreen) {
    const struct {
        TurnSetting setting;
        bool fullScreen;
        int tw, th, pw, ph;
        bool turned;
    } cases[] = {
        // auto: portrait screen x landscape picture is the one case that turns
        {TurnSetting::Auto, true, 480, 800, 704, 576, true},
        {TurnSetting::Auto, true, 480, 800, 576, 704, false},    // portrait picture
        {TurnSetting::Auto, true, 480, 800, 640, 640, false},    // square picture
        {TurnSetting::Auto, true, 1920, 1080, 704, 576, false},  // landscape screen
        {TurnSetting::Auto, true, 1920, 1080, 576, 704, false},
        {TurnSetting::Auto, true, 800, 800, 704, 576, false},   // square screen
        {TurnSetting::Auto, false, 480, 800, 704, 576, false},  // not full screen
        // always: every full-screen picture, as the pocket device did
        {TurnSetting::Always, true, 1920, 1080, 704, 576, true},
        {TurnSetting::Always, true, 480, 800, 576, 704, true},
        {TurnSetting::Always, false, 480, 800, 704, 576, false},
        // never
        {TurnSetting::Never, true, 480, 800, 704, 576, false},
        {TurnSetting::Never, true, 1920, 1080, 704, 576, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShouldTurn(c.setting, c.fullScreen, c.tw, c.th, c.pw, c.ph), c.turned)
            << "setting " << static_cast<int>(c.setting) << " full screen " << c.fullScreen
            << " target " << c.tw << "x" << c.th << " picture " << c.pw << "x" << c.ph;
    }
}

TEST(TurnRule, SettingTextsAreParsedAndUnknownOnesRefused) {
    const struct {
        const char* text;
        bool known;
        TurnSetting setting;
    } cases[] = {{"auto", true, TurnSetting::Auto},     {"always", true, TurnSetting::Always},
                 {"never", true, TurnSetting::Never},   {"NEVER", true, TurnSetting::Never},
                 {"Always", true, TurnSetting::Always}, {"", false, TurnSetting::Always},
                 {"yes", false, TurnSetting::Always},   {"autox", false, TurnSetting::Always},
                 {nullptr, false, TurnSetting::Always}};
    for (const auto& c : cases) {
        TurnSetting s = TurnSetting::Always;
        EXPECT_EQ(ParseTurnSetting(c.text, s), c.known) << (c.text ? c.text : "(null)");
        EXPECT_EQ(s, c.setting) << (c.text ? c.text : "(null)");
    }
}

TEST(PictureFit, KeepsTheShapeAndCentresWithBars) {
    const struct {
        int pw, ph, tw, th;
        TargetRect want;
    } cases[] = {
        {720, 480, 720, 480, {0, 0, 720, 480}},         // its own size
        {720, 480, 1280, 730, {92, 0, 1095, 730}},      // wider target: bars left and right
        {1920, 1080, 1280, 720, {0, 0, 1280, 720}},     // same shape, smaller
        {1920, 1080, 1280, 1024, {0, 152, 1280, 720}},  // taller target: bars above and below
        {704, 576, 1920, 1080, {300, 0, 1320, 1080}},
        {288, 352, 320, 240, {62, 0, 196, 240}},  // turned picture in a landscape window
        {352, 288, 240, 320, {0, 62, 240, 196}},
        {720, 480, 720, 500, {0, 10, 720, 480}},  // fits at 1:1 with 10-pixel bars
        {4096, 2304, 2, 2, {0, 0, 2, 1}},         // tiny target: at least a pixel
        {16, 4000, 100, 10, {49, 0, 1, 10}},
        {7, 5, 23, 17, {0, 0, 23, 16}},  // 23 * 5 / 7 = 16.4
    };
    for (const auto& c : cases) {
        const TargetRect r = FitPicture(c.pw, c.ph, c.tw, c.th);
        EXPECT_TRUE(r == c.want) << c.pw << "x" << c.ph << " in " << c.tw << "x" << c.th << ": got "
                                 << r.x << "," << r.y << " " << r.nWidth << "x" << r.nHeight;
        EXPECT_LE(r.x + r.nWidth, c.tw);
        EXPECT_LE(r.y + r.nHeight, c.th);
    }
}

}  // namespace
