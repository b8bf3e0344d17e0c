#pragma once

#include <functional>
#include <string>

namespace player {

// The player's settings as text, read once by a program's main (FromLookup(std::getenv)) and
// handed to the library with UsePlayerSettings before the first player is made; the library
// reads no environment itself. Each value is parsed, and a bad one reported and replaced by the
// default, where it is used (a player's latency, a pipeline's decode limits, a renderer's turn).
struct PlayerSettings {
    std::string latency;        // LIVEVIEW_LATENCY: bounded (default), low or unbounded
    std::string maxPicture;     // LIVEVIEW_MAX_PICTURE: WxH, each 16 to 8192
    std::string decodeThreads;  // LIVEVIEW_DECODE_THREADS: 0 (automatic) to 16
    std::string rotate;         // LIVEVIEW_ROTATE: auto (default), always or never

    // Each setting from lookup(name); a name it answers null for stays empty (the default).
    static PlayerSettings FromLookup(const std::function<const char*(const char*)>& lookup);
};

// Replaces the settings players, pipelines and renderers made from now on use. Tests call it
// too, to try a setting without touching the environment.
void UsePlayerSettings(const PlayerSettings& settings);
// A copy of the settings in use (all empty until UsePlayerSettings).
PlayerSettings PlayerSettingsInUse();

}  // namespace player
