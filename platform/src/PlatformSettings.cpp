/*
 * Reads two settings through a caller's lookup and passes them on to the debug console and the
 * text codec.
 */
#include "platform/PlatformSettings.h"

#include <cstring>

#include "platform/DebugConsole.h"
#include "platform/TextCodec.h"

namespace platform {

PlatformSettings PlatformSettings::FromLookup(
    const std::function<const char*(const char*)>& lookup) {
    PlatformSettings s;
    const char* debug = lookup("LIVEVIEW_DEBUG");
    // Just "1" turns it on; "true", "01" or an empty value leave it off.
    s.debugOutput = debug != nullptr && std::strcmp(debug, "1") == 0;
    if (const char* codePage = lookup("LIVEVIEW_CODEPAGE"); codePage != nullptr)
        s.codePage = codePage;
    return s;
}

void UsePlatformSettings(const PlatformSettings& settings) {
    SetDebugOutput(settings.debugOutput);
    SetCodePage(settings.codePage);
}

}  // namespace platform
