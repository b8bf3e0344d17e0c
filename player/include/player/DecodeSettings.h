#pragma once

#include <cstdint>

// The limits and threading every decoder of the player works with. Taken from the player's
// settings in use (PlayerSettings.h) where a pipeline or player is made; plain values afterwards,
// so any thread may read them.
struct DecodeSettings {
    // Pictures of at most this many pixels (nMaxWidth x nMaxHeight) are decoded; a larger one is
    // refused before the decoder allocates for it. LIVEVIEW_MAX_PICTURE=WxH.
    int32_t nMaxWidth = 4096;
    int32_t nMaxHeight = 2304;
    // Frame threads libavcodec uses for pictures of 1280x720 and more (1: none).
    // LIVEVIEW_DECODE_THREADS=N, 0 or unset: as many as the processor has, at most 4.
    int32_t nThreads = 1;

    // The smallest picture and the largest side any cap allows.
    static constexpr int32_t kMinSide = 16;
    static constexpr int32_t kMaxSide = 8192;
    static constexpr int32_t kMaxThreads = 16;
    // Pictures from this many pixels on get frame threads.
    static constexpr int64_t kThreadedPixels = 1280 * 720;

    // Whether a w x h picture may be decoded: each side at least kMinSide and at most kMaxSide,
    // and no more pixels than the cap (so 720x480 passes a 700x500 cap and 704x576 does not).
    bool Accepts(int64_t w, int64_t h) const {
        return w >= kMinSide && h >= kMinSide && w <= kMaxSide && h <= kMaxSide &&
               w * h <= int64_t{nMaxWidth} * nMaxHeight;
    }
    int64_t MaxPixels() const { return int64_t{nMaxWidth} * nMaxHeight; }

    // The built-in values with the automatic thread count.
    static DecodeSettings Defaults();
    // Defaults, then LIVEVIEW_MAX_PICTURE and LIVEVIEW_DECODE_THREADS of the player's settings in
    // use where they are set and valid (an invalid value is reported on stderr once and ignored).
    static DecodeSettings FromSettings();

    // "WxH" with 16 <= W, H <= 8192; false (values untouched) otherwise.
    static bool ParsePictureCap(const char* text, int32_t& w, int32_t& h);
    // "0" (automatic) or 1..16; false otherwise.
    static bool ParseThreads(const char* text, int32_t& threads);
};
