#pragma once

#include <string>
#include <vector>

namespace lvbridge::onvif {

// lvbridge's ONVIF settings, read once in main (options and LIVEVIEW_BRIDGE_ONVIF*).
struct OnvifSettings {
    bool enabled = true;  // every call but the clock needs credentials, so on by default
    // Interfaces WS-Discovery answers and announces on; none: discovery is off.
    std::vector<std::string> discoveryInterfaces;
    int tokenWindowSeconds = 300;  // how far a token's Created may lie from the clock
};

// "on" / "off" into enabled; false for anything else.
bool ParseOnvifSwitch(const std::string& text, bool& enabled);
// "eth0,eth1" into names (blanks around names dropped, "" is none); false with the cause in
// problem for a name no interface could have.
bool ParseInterfaceList(const std::string& text, std::vector<std::string>& names,
                        std::string& problem);
// The checks of --check: each discovery interface exists and has an IPv4 address. One line
// per problem.
void CheckOnvifSettings(const OnvifSettings& settings, std::vector<std::string>& problems);

}  // namespace lvbridge::onvif
