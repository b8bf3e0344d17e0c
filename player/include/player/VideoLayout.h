#pragma once

#include <cstdint>

// Where a picture sits in the window's target area, and whether it is turned.

// When full screen turns the picture a quarter turn (LIVEVIEW_ROTATE).
enum class TurnSetting {
    Auto,    // only a landscape picture on a portrait screen
    Always,  // every picture in full screen, as a pocket device held upright needs
    Never,
};

// "auto", "always" or "never" (any case); false for anything else (out is left alone).
bool ParseTurnSetting(const char* text, TurnSetting& out);
// LIVEVIEW_ROTATE of the player's settings in use (PlayerSettings.h); Auto when unset. A value it
// does not know is reported on the debug console and taken as Auto. Each renderer reads it when
// it is made (Player_Open).
TurnSetting TurnSettingFromSettings();

// Whether a picture of pictureWidth x pictureHeight is turned in a target of targetWidth x
// targetHeight. Only in full screen; in Auto only when the target is taller than wide and the
// picture wider than tall.
bool ShouldTurn(TurnSetting setting, bool bFullScreen, int32_t targetWidth, int32_t targetHeight,
                int32_t pictureWidth, int32_t pictureHeight);

// A rectangle of the target in pixels, from its top-left corner.
struct TargetRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    bool operator==(const TargetRect& o) const {
        return x == o.x && y == o.y && nWidth == o.nWidth && nHeight == o.nHeight;
    }
};

// The largest rectangle of the picture's shape that fits the target, centred: bars on the two
// sides or above and below, never stretched. Sizes are rounded to the nearest pixel and are at
// least 1; all sizes must be positive.
TargetRect FitPicture(int32_t pictureWidth, int32_t pictureHeight, int32_t targetWidth,
                      int32_t targetHeight);
