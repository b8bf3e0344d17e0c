/*
 * Reads the ONVIF switch and the discovery interface list from text, and checks the listed
 * interfaces against the machine. Parsing looks at the form of a name only; whether the interface
 * exists with an IPv4 address is asked separately in CheckOnvifSettings.
 */
#include "OnvifSettings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

namespace lvbridge::onvif {

// The match is exact, so "On" is refused, and enabled keeps its value then.
bool ParseOnvifSwitch(const std::string& text, bool& enabled) {
    if (text == "on") {
        enabled = true;
    } else if (text == "off") {
        enabled = false;
    } else {
        return false;
    }
    return true;
}

// Empty pieces are skipped: "eth0, ,eth1" gives two names. On failure names holds those accepted
// before the bad one.
bool ParseInterfaceList(const std::string& text, std::vector<std::string>& names,
                        std::string& problem) {
    names.clear();
    size_t at = 0;
    // For "eth0,eth1" at goes 0, 5, 10, and 10 is past the size of 9.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(at, end - at);
        const size_t first = name.find_first_not_of(' ');
        name = first == std::string::npos
                   ? ""
                   : name.substr(first, name.find_last_not_of(' ') - first + 1);
        at = end + 1;
        if (name.empty()) continue;
        // IFNAMSIZ includes the closing zero, hence less than and not equal.
        bool ok = name.size() < IFNAMSIZ;
        for (const char c : name) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                 c == '@';
            ok = ok && allowed;
        }
        if (!ok) {
            problem = "'" + name + "' is not an interface name";
            return false;
        }
        names.push_back(name);
    }
    return true;
}

void CheckOnvifSettings(const OnvifSettings& settings, std::vector<std::string>& problems) {
    ifaddrs* list = nullptr;
    if (!settings.discoveryInterfaces.empty() && getifaddrs(&list) != 0) {
        problems.push_back("onvif discovery: the interfaces cannot be listed");
        return;
    }
    // With no interfaces configured, list is still null and this loop does not run.
    for (const std::string& name : settings.discoveryInterfaces) {
        bool found = false;
        // The list has an entry per address, and ifa_addr may be null, so an interface with only
        // IPv6 is reported as not found.
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                name == a->ifa_name) {
                found = true;
            }
        }
        if (!found)
            problems.push_back("onvif discovery: no interface '" + name + "' with an IPv4 address");
    }
    if (list != nullptr) freeifaddrs(list);
}

}  // namespace lvbridge::onvif
