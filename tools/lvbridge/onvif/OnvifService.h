#pragma once

#include <libxml/tree.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "WsSecurity.h"

namespace lvbridge::onvif {

// What the services tell of one served stream. Learned from the live stream on first use.
struct StreamFacts {
    bool known = false;             // false: the device gave no picture in time; defaults are shown
    std::string encoding = "H264";  // "H264", "H265" or "MPEG4"
    int width = 0;
    int height = 0;
    int fps = 0;  // 0: the stream announced none
};

// The bridge's streams as the services see them. Called on the HTTP handler's thread.
class IOnvifStreams {
public:
    virtual ~IOnvifStreams() = default;
    // Facts of a device channel's stream (streamType 0 main, 1 sub); the first call may wait
    // a few seconds for the device, later ones answer from the cache.
    virtual StreamFacts Facts(const std::string& device, int channel, int streamType) = 0;
    // The device's type as its last login said (0 DVR, 1 NVS, 2 IPC); -1 before any login.
    virtual int DeviceType(const std::string& device) = 0;
};

// One device channel seen as a camera: one video source, a main and a sub profile.
struct VirtualDevice {
    std::string device;  // the configured name
    int channel = 1;
    std::string uuid;  // stable endpoint reference, "urn:uuid:..."
    // Its services' path prefix, "/onvif/NAME/CH" (services at PREFIX/device_service and
    // PREFIX/media_service).
    std::string Prefix() const { return "/onvif/" + device + "/" + std::to_string(channel); }
};

// The virtual devices of a configuration's devices and channels, in their order.
std::vector<VirtualDevice> VirtualDevicesOf(
    const std::vector<std::pair<std::string, std::vector<int32_t>>>& channelsByDevice);

// The scopes a virtual device answers GetScopes and discovery with.
std::vector<std::string> ScopesOf(const VirtualDevice& device);

// "urn:uuid:..." made from the name alone (SHA-1 based, version 5 layout), so a device keeps
// its identity across restarts.
std::string StableUuid(const std::string& name);

// Where snapshots are served: PREFIX + "NAME/CH" (main) or "NAME/CH/sub", a JPEG.
constexpr const char* kSnapshotPrefix = "/onvif/snapshot/";

struct OnvifRequest {
    std::string path;
    std::string body;
    std::string localHost;  // the address the request came to, for URLs in answers
    int localPort = 0;
    std::string authenticatedUser;  // set when the HTTP layer took valid credentials
    std::string peer;
};

struct OnvifReply {
    int status = 200;
    std::string body;
    static constexpr const char* kContentType = "application/soap+xml; charset=utf-8";
};

struct OnvifCounters {
    uint64_t requests = 0;
    uint64_t faults = 0;
    uint64_t refused = 0;  // of the faults, those for missing or refused credentials
};

// The device and media services of every virtual device: SOAP 1.2 in, SOAP 1.2 out. Every call
// but GetSystemDateAndTime needs HTTP credentials (taken by the listener) or a WS-Security
// UsernameToken with PasswordDigest. Any thread; several requests may run at once.
class OnvifService {
public:
    struct Settings {
        int rtspPort = 8554;
        std::vector<std::pair<std::string, std::string>> accounts;
        int tokenWindowSeconds = 300;
        std::function<int64_t()> clock;  // Unix seconds; null: the system clock
        std::string firmware = "0";
    };
    OnvifService(std::vector<VirtualDevice> devices, IOnvifStreams& streams, Settings settings);

    // Whether path is one of the services' paths.
    bool Serves(const std::string& path) const;
    OnvifReply Handle(const OnvifRequest& request);

    // Where RTSP is served, once the server is bound (stream URIs name it). Any thread.
    void SetRtspPort(int port) { m_rtspPort.store(port); }

    OnvifCounters Counters() const;
    const std::vector<VirtualDevice>& Devices() const { return m_devices; }

private:
    struct Call;
    const VirtualDevice* DeviceOf(const std::string& path, bool& media) const;
    OnvifReply Fault(bool sender, const char* subcode, const std::string& reason,
                     const char* subsubcode = nullptr);
    bool Device(Call& call);
    bool Media(Call& call);
    void AddProfile(Call& call, xmlNode* parent, const char* element, int streamType);
    std::string BaseUrl(const Call& call) const;

    std::vector<VirtualDevice> m_devices;
    IOnvifStreams& m_streams;
    Settings m_settings;
    UsernameTokenChecker m_tokens;
    std::atomic<int> m_rtspPort;
    std::atomic<uint64_t> m_requests{0};
    std::atomic<uint64_t> m_faults{0};
    std::atomic<uint64_t> m_refused{0};
};

}  // namespace lvbridge::onvif
