#pragma once

#include <json/json.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BridgeConfig.h"
#include "DeviceStream.h"
#include "OnvifService.h"
#include "OnvifSettings.h"
#include "OnvifWorkers.h"
#include "SnapshotCache.h"
#include "WsDiscovery.h"
#include "http/HttpListener.h"

namespace lvbridge::onvif {

// The ONVIF side of lvbridge over its streams: the services and the snapshots on the HTTP
// listener, and discovery. Requests run on a few workers of its own (a first GetProfiles or a
// snapshot may wait seconds for a device).
class OnvifBridge : private IOnvifStreams {
public:
    OnvifBridge(const BridgeConfig& config,
                const std::vector<std::unique_ptr<DeviceStream>>& streams, OnvifSettings settings,
                DecodeSettings decode);
    ~OnvifBridge() override;
    OnvifBridge(const OnvifBridge&) = delete;
    OnvifBridge& operator=(const OnvifBridge&) = delete;

    // Before the listener starts: /onvif/ (credentials checked by the services themselves) and
    // the snapshots (HTTP credentials required).
    void AddTo(HttpListener& http);
    // After the listeners started: where RTSP is (for stream URIs) and, when discovery is on,
    // Hello on each interface. False with the cause.
    bool Start(int rtspPort, const std::string& httpAddress, int httpPort, std::string& error);
    // Bye, and no request runs after it.
    void Stop();

    // The "onvif" object of the status.
    Json::Value Status();

private:
    StreamFacts Facts(const std::string& device, int channel, int streamType) override;
    int DeviceType(const std::string& device) override;
    DeviceStream* Find(const std::string& device, int channel, int streamType) const;
    DeviceStream* FindPath(const std::string& path) const;
    bool TakeSnapshot(DeviceStream& stream, Snapshot& shot, std::string& error);
    void ServeSnapshot(const HttpRequest& request, HttpResponse& response);

    const std::vector<std::unique_ptr<DeviceStream>>& m_streams;
    OnvifSettings m_settings;
    std::unique_ptr<OnvifService> m_service;
    SnapshotCache m_snapshots;
    std::unique_ptr<WsDiscovery> m_discovery;
    OnvifWorkers m_workers;
    std::mutex m_mutex;  // the facts
    struct KnownFacts {
        StreamFacts facts;
        std::chrono::steady_clock::time_point retryAt;  // for facts not known: when to ask again
    };
    std::map<std::string, KnownFacts> m_facts;
    std::atomic<uint64_t> m_snapshotsServed{0};
    std::atomic<uint64_t> m_snapshotsFailed{0};
    std::atomic<uint64_t> m_busy{0};
    std::atomic<bool> m_stopping{false};
};

}  // namespace lvbridge::onvif
