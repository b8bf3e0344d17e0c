/*
 * Decides how a picture is placed on its target: whether it is turned, and which centred rectangle
 * it fills with its proportions kept. The turn setting is read from the player settings as text
 * and then combined with the two shapes; the fitting is plain integer arithmetic and knows nothing
 * of the turn.
 */
#include "player/VideoLayout.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/DebugConsole.h"
#include "player/PlayerSettings.h"

bool ParseTurnSetting(const char* text, TurnSetting& out) {
    if (text == nullptr) return false;
    static const struct {
        const char* name;
        TurnSetting setting;
    } kNames[] = {{"auto", TurnSetting::Auto},
                  {"always", TurnSetting::Always},
                  {"never", TurnSetting::Never}};
    for (const auto& n : kNames) {
        if (strcasecmp(text, n.name) == 0) {
            out = n.setting;
            return true;
        }
    }
    // out is left untouched, which is how TurnSettingFromSettings keeps Auto for an unknown word.
    return false;
}

TurnSetting TurnSettingFromSettings() {
    TurnSetting s = TurnSetting::Auto;
    const std::string setting = player::PlayerSettingsInUse().rotate;
    if (!setting.empty() && !ParseTurnSetting(setting.c_str(), s)) {
        platform::DebugPrintf(
            "player: LIVEVIEW_ROTATE is not auto, always or never; auto is used\n");
    }
    return s;
}

bool ShouldTurn(TurnSetting setting, bool bFullScreen, int32_t targetWidth, int32_t targetHeight,
                int32_t pictureWidth, int32_t pictureHeight) {
    if (!bFullScreen) return false;
    switch (setting) {
        case TurnSetting::Always:
            return true;
        case TurnSetting::Never:
            return false;
        case TurnSetting::Auto:
            break;
    }
    // Auto turns only a landscape picture on a portrait target; a square on either side is not
    // turned.
    return targetHeight > targetWidth && pictureWidth > pictureHeight;
}

// Expects positive sizes. The shapes are compared by cross-multiplying in 64 bits, which avoids
// both fractions and overflow.
TargetRect FitPicture(int32_t pictureWidth, int32_t pictureHeight, int32_t targetWidth,
                      int32_t targetHeight) {
    const int64_t pw = pictureWidth, ph = pictureHeight, tw = targetWidth, th = targetHeight;
    TargetRect r;
    if (pw * th >= tw * ph) {
        // Relatively wider than the target: full width, bars above and below.
        r.nWidth = targetWidth;
        // Rounds to the nearest pixel: 1920 x 1080 on 1080 x 1920 gives 2334720 / 3840 = 608 rows
        // (exactly 607.5), and y becomes 656. The clamp keeps at least one row of a very flat
        // picture.
        r.nHeight = static_cast<int32_t>(std::clamp<int64_t>((2 * ph * tw + pw) / (2 * pw), 1, th));
    } else {
        r.nHeight = targetHeight;
        r.nWidth = static_cast<int32_t>(std::clamp<int64_t>((2 * pw * th + ph) / (2 * ph), 1, tw));
    }
    r.x = (targetWidth - r.nWidth) / 2;
    r.y = (targetHeight - r.nHeight) / 2;
    return r;
}
