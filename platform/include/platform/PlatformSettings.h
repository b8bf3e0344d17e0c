#pragma once

#include <functional>
#include <string>

namespace platform {

// The platform's settings, read once by a program's main (FromLookup(std::getenv)) and handed to
// the library with UsePlatformSettings before it starts any thread; the library reads no
// environment itself.
struct PlatformSettings {
    bool debugOutput = false;  // LIVEVIEW_DEBUG=1: the debug console's lines on stderr
    std::string codePage;      // LIVEVIEW_CODEPAGE: the device's text code page; empty: locale's

    // Each setting from lookup(name); a name it answers null for keeps its default.
    static PlatformSettings FromLookup(const std::function<const char*(const char*)>& lookup);
};

// Applies the settings: SetDebugOutput and SetCodePage.
void UsePlatformSettings(const PlatformSettings& settings);

}  // namespace platform
