#pragma once

#include <cstdint>
#include <functional>

namespace devclient {

// The device client library's settings, read once by a program's main
// (FromLookup(std::getenv)) and handed over with UseClientSettings before DevClient_Init or the
// first context; the library reads no environment itself. Tests set them the same way.
struct ClientSettings {
    static constexpr uint32_t kDefaultStallMs = 10000;
    static constexpr uint32_t kDefaultStopWaitMs = 10000;

    // A started live view that receives nothing this long means its device is lost (0: never).
    // LIVEVIEW_STALL_SECONDS: whole seconds, 0 to 86400; anything else keeps the default.
    uint32_t stallLimitMs = kDefaultStallMs;
    // How long DevClient_Cleanup waits for the link thread (a callback still running) before it
    // leaves it detached.
    uint32_t stopWaitMs = kDefaultStopWaitMs;

    // The settings from lookup(name); a name it answers null for keeps its default.
    static ClientSettings FromLookup(const std::function<const char*(const char*)>& lookup);
};

// Replaces the settings: the stall limit is taken when the link thread next starts (the first
// DevClient_Init or context), the stop wait when it next stops.
void UseClientSettings(const ClientSettings& settings);

}  // namespace devclient
