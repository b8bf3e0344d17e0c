/*
 * Keeps one set of player settings for the whole process behind a mutex. Building a set with
 * FromLookup does not put it in use; that takes a call of UsePlayerSettings.
 */
#include "player/PlayerSettings.h"

#include <mutex>

namespace player {

namespace {

std::mutex g_mutex;
PlayerSettings g_settings;

std::string Text(const std::function<const char*(const char*)>& lookup, const char* name) {
    // A std::string cannot be made from null, so an absent name reads the same as an empty value.
    const char* value = lookup(name);
    return value != nullptr ? value : "";
}

}  // namespace

PlayerSettings PlayerSettings::FromLookup(const std::function<const char*(const char*)>& lookup) {
    PlayerSettings s;
    s.latency = Text(lookup, "LIVEVIEW_LATENCY");
    s.maxPicture = Text(lookup, "LIVEVIEW_MAX_PICTURE");
    s.decodeThreads = Text(lookup, "LIVEVIEW_DECODE_THREADS");
    s.rotate = Text(lookup, "LIVEVIEW_ROTATE");
    return s;
}

void UsePlayerSettings(const PlayerSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
}

// The copy is made under the lock, so a later UsePlayerSettings does not change what the caller
// holds.
PlayerSettings PlayerSettingsInUse() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}

}  // namespace player
