// The device service's operations of OnvifService.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "OnvifCall.h"

namespace lvbridge::onvif {

namespace {

const char* ModelOf(int deviceType) {
    switch (deviceType) {
        case 0:
            return "DVR";
        case 1:
            return "NVS";
        case 2:
            return "IPC";
        default:
            return "unknown";
    }
}

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// What the machine tells of the interface that holds address (an IPv4 address as text).
struct InterfaceInfo {
    std::string name = "eth0";
    std::string mac = "00:00:00:00:00:00";
    int prefix = 24;
};

InterfaceInfo InterfaceOf(const std::string& address) {
    InterfaceInfo info;
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return info;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return info;
    std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
    for (const ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr != wanted.s_addr) {
            continue;
        }
        info.name = a->ifa_name;
        if (a->ifa_netmask != nullptr) {
            const uint32_t mask =
                ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
            info.prefix = __builtin_popcount(mask);
        }
    }
    for (const ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
        if (info.name != a->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        char mac[32];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                      ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                      ll->sll_addr[5]);
        info.mac = mac;
    }
    return info;
}

}  // namespace

bool OnvifService::Device(Call& call) {
    SoapWriter& out = call.out;
    const VirtualDevice& d = call.device;
    const std::string base = BaseUrl(call);
    const std::string deviceUrl = base + d.Prefix() + "/device_service";
    const std::string mediaUrl = base + d.Prefix() + "/media_service";

    if (call.Is(ns::kDevice, "GetSystemDateAndTime")) {
        const time_t now = static_cast<time_t>(m_settings.clock());
        struct tm utc {};
        gmtime_r(&now, &utc);
        xmlNode* r = out.Add(out.Body(), "tds", "GetSystemDateAndTimeResponse");
        xmlNode* sdt = out.Add(r, "tds", "SystemDateAndTime");
        out.Add(sdt, "tt", "DateTimeType", "NTP");
        out.Add(sdt, "tt", "DaylightSavings", "false");
        out.Add(out.Add(sdt, "tt", "TimeZone"), "tt", "TZ", "UTC0");
        xmlNode* dt = out.Add(sdt, "tt", "UTCDateTime");
        xmlNode* time = out.Add(dt, "tt", "Time");
        out.Add(time, "tt", "Hour", std::to_string(utc.tm_hour));
        out.Add(time, "tt", "Minute", std::to_string(utc.tm_min));
        out.Add(time, "tt", "Second", std::to_string(utc.tm_sec));
        xmlNode* date = out.Add(dt, "tt", "Date");
        out.Add(date, "tt", "Year", std::to_string(utc.tm_year + 1900));
        out.Add(date, "tt", "Month", std::to_string(utc.tm_mon + 1));
        out.Add(date, "tt", "Day", std::to_string(utc.tm_mday));
        return true;
    }
    if (call.Is(ns::kDevice, "GetDeviceInformation")) {
        xmlNode* r = out.Add(out.Body(), "tds", "GetDeviceInformationResponse");
        out.Add(r, "tds", "Manufacturer", "LiveView");
        out.Add(r, "tds", "Model", ModelOf(m_streams.DeviceType(d.device)));
        out.Add(r, "tds", "FirmwareVersion", m_settings.firmware);
        out.Add(r, "tds", "SerialNumber", d.device + "-" + std::to_string(d.channel));
        out.Add(r, "tds", "HardwareId", d.device);
        return true;
    }
    if (call.Is(ns::kDevice, "GetCapabilities")) {
        bool device = true;
        bool media = true;
        for (const xmlNode* c = call.operation->children; c != nullptr; c = c->next) {
            if (!IsElement(c, ns::kDevice, "Category")) continue;
            const std::string category = TextOf(c);
            if (category == "All") continue;
            device = category == "Device";
            media = category == "Media";
            if (!device && !media) {
                call.Refuse(false, "ter:ActionNotSupported", "ter:NoSuchService",
                            "no " + category + " service");
                return true;
            }
        }
        xmlNode* caps =
            out.Add(out.Add(out.Body(), "tds", "GetCapabilitiesResponse"), "tds", "Capabilities");
        if (device) {
            xmlNode* dev = out.Add(caps, "tt", "Device");
            out.Add(dev, "tt", "XAddr", deviceUrl);
            xmlNode* net = out.Add(dev, "tt", "Network");
            out.Add(net, "tt", "IPFilter", "false");
            out.Add(net, "tt", "ZeroConfiguration", "false");
            out.Add(net, "tt", "IPVersion6", "false");
            out.Add(net, "tt", "DynDNS", "false");
            xmlNode* sys = out.Add(dev, "tt", "System");
            out.Add(sys, "tt", "DiscoveryResolve", "false");
            out.Add(sys, "tt", "DiscoveryBye", "true");
            out.Add(sys, "tt", "RemoteDiscovery", "false");
            out.Add(sys, "tt", "SystemBackup", "false");
            out.Add(sys, "tt", "SystemLogging", "false");
            out.Add(sys, "tt", "FirmwareUpgrade", "false");
            xmlNode* versions = out.Add(sys, "tt", "SupportedVersions");
            out.Add(versions, "tt", "Major", "2");
            out.Add(versions, "tt", "Minor", "0");
            xmlNode* sec = out.Add(dev, "tt", "Security");
            for (const char* name :
                 {"TLS1.1", "TLS1.2", "OnboardKeyGeneration", "AccessPolicyConfig", "X.509Token",
                  "SAMLToken", "KerberosToken", "RELToken"}) {
                out.Add(sec, "tt", name, "false");
            }
        }
        if (media) {
            xmlNode* m = out.Add(caps, "tt", "Media");
            out.Add(m, "tt", "XAddr", mediaUrl);
            xmlNode* streaming = out.Add(m, "tt", "StreamingCapabilities");
            out.Add(streaming, "tt", "RTPMulticast", "false");
            out.Add(streaming, "tt", "RTP_TCP", "true");
            out.Add(streaming, "tt", "RTP_RTSP_TCP", "true");
        }
        return true;
    }
    if (call.Is(ns::kDevice, "GetServices")) {
        const bool withCaps = ChildText(call.operation, ns::kDevice, "IncludeCapability") == "true";
        xmlNode* r = out.Add(out.Body(), "tds", "GetServicesResponse");
        struct {
            const char* ns;
            std::string url;
        } services[] = {{ns::kDevice, deviceUrl}, {ns::kMedia, mediaUrl}};
        for (const auto& s : services) {
            xmlNode* service = out.Add(r, "tds", "Service");
            out.Add(service, "tds", "Namespace", s.ns);
            out.Add(service, "tds", "XAddr", s.url);
            if (withCaps) {
                xmlNode* caps = out.Add(out.Add(service, "tds", "Capabilities"),
                                        s.ns == ns::kDevice ? "tds" : "trt", "Capabilities");
                if (s.ns == ns::kMedia) {
                    xmlNode* streaming = out.Add(caps, "trt", "StreamingCapabilities");
                    SoapWriter::Attr(streaming, "RTPMulticast", "false");
                    SoapWriter::Attr(streaming, "RTP_TCP", "true");
                    SoapWriter::Attr(streaming, "RTP_RTSP_TCP", "true");
                    SoapWriter::Attr(caps, "SnapshotUri", "true");
                }
            }
            xmlNode* version = out.Add(service, "tds", "Version");
            out.Add(version, "tt", "Major", "2");
            out.Add(version, "tt", "Minor", "0");
        }
        return true;
    }
    if (call.Is(ns::kDevice, "GetScopes")) {
        xmlNode* r = out.Add(out.Body(), "tds", "GetScopesResponse");
        for (const std::string& scope : ScopesOf(d)) {
            xmlNode* item = out.Add(r, "tds", "Scopes");
            out.Add(item, "tt", "ScopeDef", "Fixed");
            out.Add(item, "tt", "ScopeItem", scope);
        }
        return true;
    }
    if (call.Is(ns::kDevice, "GetNetworkInterfaces")) {
        const InterfaceInfo info = InterfaceOf(call.request.localHost);
        xmlNode* r = out.Add(out.Body(), "tds", "GetNetworkInterfacesResponse");
        xmlNode* nic = out.Add(r, "tds", "NetworkInterfaces");
        SoapWriter::Attr(nic, "token", info.name);
        out.Add(nic, "tt", "Enabled", "true");
        xmlNode* i = out.Add(nic, "tt", "Info");
        out.Add(i, "tt", "Name", info.name);
        out.Add(i, "tt", "HwAddress", info.mac);
        out.Add(i, "tt", "MTU", "1500");
        xmlNode* v4 = out.Add(nic, "tt", "IPv4");
        out.Add(v4, "tt", "Enabled", "true");
        xmlNode* config = out.Add(v4, "tt", "Config");
        xmlNode* manual = out.Add(config, "tt", "Manual");
        out.Add(manual, "tt", "Address", call.request.localHost);
        out.Add(manual, "tt", "PrefixLength", std::to_string(info.prefix));
        out.Add(config, "tt", "DHCP", "false");
        return true;
    }
    return false;
}

std::vector<std::string> ScopesOf(const VirtualDevice& d) {
    const std::string name = d.device + "-" + std::to_string(d.channel);
    return {"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/type/video_encoder",
            "onvif://www.onvif.org/name/" + name, "onvif://www.onvif.org/hardware/LiveView",
            "onvif://www.onvif.org/location/bridge"};
}

}  // namespace lvbridge::onvif
