/*
 * Turns the text settings for the picture cap and the decode thread count into numbers, on top of
 * defaults. An empty text keeps the default; a malformed one does too, and is reported on stderr
 * once per process. The parsers write their outputs only after the whole text is accepted, so a
 * bad height cannot leave a new width behind.
 */
#include "player/DecodeSettings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "player/PlayerSettings.h"

namespace {

constexpr int32_t kAutoThreadLimit = 4;

// Reads one decimal number and moves p past it; on failure p stays. The digit test comes first
// because strtol would also take leading spaces and signs.
bool ParseInt(const char*& p, int32_t lo, int32_t hi, int32_t& v) {
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (errno != 0 || n < lo || n > hi) return false;
    v = static_cast<int32_t>(n);
    p = end;
    return true;
}

// Examples: 2 hardware threads give 2, 16 give 4, and an unknown count (0) gives 1.
int32_t AutoThreads() {
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw == 0) return 1;
    return hw < static_cast<unsigned>(kAutoThreadLimit) ? static_cast<int32_t>(hw)
                                                        : kAutoThreadLimit;
}

}  // namespace

bool DecodeSettings::ParsePictureCap(const char* text, int32_t& w, int32_t& h) {
    if (text == nullptr) return false;
    const char* p = text;
    int32_t pw = 0;
    int32_t ph = 0;
    if (!ParseInt(p, kMinSide, kMaxSide, pw) || (*p != 'x' && *p != 'X')) return false;
    ++p;
    if (!ParseInt(p, kMinSide, kMaxSide, ph) || *p != '\0') return false;
    w = pw;
    h = ph;
    return true;
}

// "0" asks for the automatic count; an explicit number may exceed the automatic limit, up to
// kMaxThreads.
bool DecodeSettings::ParseThreads(const char* text, int32_t& threads) {
    if (text == nullptr) return false;
    const char* p = text;
    int32_t n = 0;
    if (!ParseInt(p, 0, kMaxThreads, n) || *p != '\0') return false;
    threads = n == 0 ? AutoThreads() : n;
    return true;
}

DecodeSettings DecodeSettings::Defaults() {
    DecodeSettings s;
    s.nThreads = AutoThreads();
    return s;
}

DecodeSettings DecodeSettings::FromSettings() {
    DecodeSettings s = Defaults();
    // This local object must outlive cap and t, which point into its strings.
    const player::PlayerSettings settings = player::PlayerSettingsInUse();
    if (const char* cap = settings.maxPicture.c_str(); *cap != '\0') {
        if (!ParsePictureCap(cap, s.nMaxWidth, s.nMaxHeight)) {
            static std::atomic<bool> reported{false};
            if (!reported.exchange(true)) {
                std::fprintf(stderr,
                             "LIVEVIEW_MAX_PICTURE must be WxH, each 16 to 8192; ignored\n");
            }
        }
    }
    if (const char* t = settings.decodeThreads.c_str(); *t != '\0') {
        if (!ParseThreads(t, s.nThreads)) {
            static std::atomic<bool> reported{false};
            if (!reported.exchange(true)) {
                std::fprintf(stderr, "LIVEVIEW_DECODE_THREADS must be 0 to 16; ignored\n");
            }
        }
    }
    return s;
}
