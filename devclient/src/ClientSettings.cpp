#include "devclient/ClientSettings.h"

#include <cerrno>
#include <cstdlib>

#include "DeviceRegistry.h"

namespace devclient {

ClientSettings ClientSettings::FromLookup(const std::function<const char*(const char*)>& lookup) {
    ClientSettings s;
    const char* text = lookup("LIVEVIEW_STALL_SECONDS");
    if (text == nullptr || *text == '\0') return s;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text, &end, 10);
    // Anything else than a whole number of seconds up to a day keeps the default.
    if (errno == 0 && *end == '\0' && seconds >= 0 && seconds <= 86400) {
        s.stallLimitMs = static_cast<uint32_t>(seconds) * 1000u;
    }
    return s;
}

void UseClientSettings(const ClientSettings& settings) {
    DeviceRegistry::Instance().UseSettings(settings);
}

}  // namespace devclient
