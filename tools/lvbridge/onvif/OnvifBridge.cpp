/*
 * Connects the bridge's device streams to the ONVIF services, the snapshot URLs and discovery.
 * HTTP handlers only queue a job; a worker thread then runs it, either through
 * OnvifService::Handle or through ServeSnapshot. The services call back through IOnvifStreams into
 * Facts, which, like ServeSnapshot, gets its picture from TakeSnapshot, so both share one snapshot
 * cache. AddTo comes first, Start after the listeners are bound, and Stop ends everything for good
 * because m_stopping is not cleared again.
 */
#include "OnvifBridge.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "BridgeLog.h"

namespace lvbridge::onvif {

namespace {

// How long a first call waits for a device's first key frame.
constexpr int kWakeWaitMs = 6000;
// One step of the wait: 6000 ms is at most about 60 slices, and a stop is noticed after one slice
// instead of at the deadline.
constexpr int kWakeSliceMs = 100;
// A job can hold its worker for seconds while a device wakes, so four silent devices are enough to
// make further requests queue.
constexpr int kWorkers = 4;
constexpr size_t kMaxQueued = 64;
// Counted from the start of the failed call, not its end: after a full 6 s wait about 24 s of it
// are left.
constexpr std::chrono::seconds kUnknownFactsKept{30};

// An unknown codec also ends up as "H264", the same default StreamFacts carries.
const char* EncodingOf(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H265:
            return "H265";
        case VideoCodec::Mpeg4:
            return "MPEG4";
        default:
            return "H264";
    }
}

// For example device "cam", channel 2, type 1 gives "cam/2/1". Facts builds the sibling stream's
// key the same way with 1 - type.
std::string FactsKey(const std::string& device, int channel, int type) {
    return device + "/" + std::to_string(channel) + "/" + std::to_string(type);
}

}  // namespace

// The streams vector is kept by reference, so it must outlive the bridge. The service is built in
// the body because it takes the bridge itself as its IOnvifStreams.
OnvifBridge::OnvifBridge(const BridgeConfig& config,
                         const std::vector<std::unique_ptr<DeviceStream>>& streams,
                         OnvifSettings settings, DecodeSettings decode)
    : m_streams(streams),
      m_settings(std::move(settings)),
      m_snapshots(decode),
      m_workers(kWorkers, kMaxQueued) {
    std::vector<std::pair<std::string, std::vector<int32_t>>> channels;
    for (const DeviceConfig& d : config.devices) channels.emplace_back(d.name, d.channels);
    OnvifService::Settings s;
    s.accounts = config.clients;
    s.tokenWindowSeconds = m_settings.tokenWindowSeconds;
#ifdef LV_VERSION
    s.firmware = LV_VERSION;
#endif
    // IOnvifStreams is a private base: the conversion has to be made here, inside the class, since
    // make_unique has no access to it.
    m_service = std::make_unique<OnvifService>(VirtualDevicesOf(channels),
                                               static_cast<IOnvifStreams&>(*this), std::move(s));
}

// The jobs use m_mutex, m_facts and the counters, which are declared after m_workers and so are
// destroyed before it. Stopping here ends the jobs while those members still exist.
OnvifBridge::~OnvifBridge() { Stop(); }

// Both handlers capture this, so the bridge must live as long as the listener may call them.
void OnvifBridge::AddTo(HttpListener& http) {
    http.AddAsyncHandler(kSnapshotPrefix, HttpAuth::Required,
                         [this](const HttpRequest& request, HttpDone done) {
                             // The job gets its own copies of request and done, because it may run
                             // after this handler has returned and the request reference is gone.
                             const bool queued = m_workers.Post([this, request, done] {
                                 HttpResponse response;
                                 ServeSnapshot(request, response);
                                 done(std::move(response));
                             });
                             // The job only copied done, so the handler's own one is still usable
                             // to answer a request that found no room.
                             if (!queued) {
                                 m_busy.fetch_add(1);
                                 HttpResponse busy;
                                 busy.status = 503;
                                 busy.contentType = "text/plain";
                                 busy.body = "busy\n";
                                 done(std::move(busy));
                             }
                         });
    // The services decide on credentials themselves: the clock is open, the rest takes HTTP
    // credentials (set by the listener) or a WS-Security token.
    http.AddAsyncHandler("/onvif/", HttpAuth::Optional,
                         [this](const HttpRequest& request, HttpDone done) {
                             const bool queued = m_workers.Post([this, request, done] {
                                 OnvifRequest r;
                                 r.path = request.path;
                                 r.body = request.body;
                                 r.localHost = request.localHost;
                                 r.localPort = request.localPort;
                                 r.authenticatedUser = request.authenticatedUser;
                                 r.peer = request.peerAddress;
                                 HttpResponse response;
                                 // The method is looked at on the worker, so even a GET takes a
                                 // place in the queue before it gets its 405.
                                 if (request.method != "POST") {
                                     response.status = 405;
                                     response.contentType = "text/plain";
                                     response.headers.emplace_back("Allow", "POST");
                                     response.body = "SOAP requests are POSTed\n";
                                 } else {
                                     // This may take seconds: an operation that needs stream facts
                                     // waits in Facts on this same worker.
                                     const OnvifReply reply = m_service->Handle(r);
                                     response.status = reply.status;
                                     response.contentType = OnvifReply::kContentType;
                                     response.body = reply.body;
                                 }
                                 done(std::move(response));
                             });
                             if (!queued) {
                                 m_busy.fetch_add(1);
                                 HttpResponse busy;
                                 busy.status = 503;
                                 busy.contentType = "text/plain";
                                 busy.body = "busy\n";
                                 done(std::move(busy));
                             }
                         });
}

// The RTSP port is handed over before the discovery check, since stream URIs need it even when no
// interface is configured. With an empty interface list this succeeds without creating
// m_discovery.
bool OnvifBridge::Start(int rtspPort, const std::string& httpAddress, int httpPort,
                        std::string& error) {
    m_service->SetRtspPort(rtspPort);
    if (m_settings.discoveryInterfaces.empty()) return true;
    WsDiscovery::Settings s;
    s.interfaces = m_settings.discoveryInterfaces;
    s.httpAddress = httpAddress;
    s.httpPort = httpPort;
    m_discovery = std::make_unique<WsDiscovery>(m_service->Devices(), s);
    if (!m_discovery->Start(error)) {
        // Dropped on failure, so that Status reports discovery as off and Stop has nothing to end.
        m_discovery.reset();
        return false;
    }
    std::string names;
    // The comma goes before every name but the first: "eth0" and "eth1" become "eth0,eth1".
    for (const std::string& n : s.interfaces) names += (names.empty() ? "" : ",") + n;
    BridgeLog("onvif discovery on %s, %zu devices", names.c_str(), m_service->Devices().size());
    return true;
}

// The flag must be set before the workers are stopped: the loops in TakeSnapshot watch it, and
// without it a running job could go on waiting out its device.
void OnvifBridge::Stop() {
    m_stopping = true;  // requests still queued or waiting for a device end at once
    m_workers.Stop();
    if (m_discovery) m_discovery->Stop();
}

// The counters are read one after another while requests may be running, so the values need not
// belong to the same instant. Without discovery its two counters read 0.
Json::Value OnvifBridge::Status() {
    const OnvifCounters c = m_service->Counters();
    Json::Value v(Json::objectValue);
    v["devices"] = static_cast<Json::UInt64>(m_service->Devices().size());
    v["requests"] = static_cast<Json::UInt64>(c.requests);
    v["faults"] = static_cast<Json::UInt64>(c.faults);
    v["auth_refused"] = static_cast<Json::UInt64>(c.refused);
    v["busy"] = static_cast<Json::UInt64>(m_busy.load());
    v["snapshots"] = static_cast<Json::UInt64>(m_snapshotsServed.load());
    v["snapshots_failed"] = static_cast<Json::UInt64>(m_snapshotsFailed.load());
    v["snapshot_decodes"] = static_cast<Json::UInt64>(m_snapshots.Decodes());
    v["discovery"] = m_discovery != nullptr;
    v["discovery_probes"] = static_cast<Json::UInt64>(m_discovery ? m_discovery->Probes() : 0);
    v["discovery_matches"] = static_cast<Json::UInt64>(m_discovery ? m_discovery->Matches() : 0);
    return v;
}

// The pointer is borrowed from m_streams; null means that the configuration has no such stream.
DeviceStream* OnvifBridge::Find(const std::string& device, int channel, int type) const {
    for (const auto& s : m_streams) {
        const StreamTarget& t = s->Target();
        if (t.device == device && t.channel == channel && t.streamType == type) return s.get();
    }
    return nullptr;
}

DeviceStream* OnvifBridge::FindPath(const std::string& path) const {
    for (const auto& s : m_streams) {
        if (s->Target().path == path) return s.get();
    }
    return nullptr;
}

// Any stream of the device will do, as the type belongs to the device. A negative type is passed
// over, so one stream that has logged in is enough.
int OnvifBridge::DeviceType(const std::string& device) {
    for (const auto& s : m_streams) {
        if (s->Target().device == device && s->DeviceType() >= 0) return s->DeviceType();
    }
    return -1;
}

// The codec and rate come from the stream, the size from its key frame decoded (the snapshot
// that is made then serves the first snapshot request too).
StreamFacts OnvifBridge::Facts(const std::string& device, int channel, int type) {
    const std::string key = FactsKey(device, channel, type);
    const auto now = std::chrono::steady_clock::now();
    {
        // The lock covers just the lookup and is released before the wait for the device, so
        // cached answers for other streams are not held up. Two calls that miss the same key may
        // therefore both wait, and the later one stores its result over the first.
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto it = m_facts.find(key);
        // Known facts are returned for the life of the bridge; retryAt matters only for unknown
        // ones.
        if (it != m_facts.end() && (it->second.facts.known || now < it->second.retryAt)) {
            return it->second.facts;
        }
    }
    DeviceStream* stream = Find(device, channel, type);
    // A stream that is not configured gives default facts and leaves no entry in the map.
    if (stream == nullptr) return {};
    // The other stream of the channel is asked for next: wake it now, so the two wait as one.
    if (DeviceStream* other = Find(device, channel, 1 - type)) other->WakeAndWaitForCodec(0);
    StreamFacts facts;
    Snapshot shot;
    std::string error;
    // The size is taken from the decoded picture, so success here means a real frame was seen, not
    // just a codec announced.
    if (TakeSnapshot(*stream, shot, error)) {
        facts.known = true;
        facts.encoding = EncodingOf(stream->Counters().codec);
        facts.width = shot.width;
        facts.height = shot.height;
        facts.fps = stream->FrameRate();
    } else {
        BridgeLog("onvif no picture path=%s: %s", stream->Target().path.c_str(), error.c_str());
    }
    // After a stop the failure may say nothing about the device, so it is not recorded.
    if (m_stopping.load()) return facts;
    std::lock_guard<std::mutex> guard(m_mutex);
    // A device that gave nothing is not waited for again on every call for a while: clients
    // ask for profiles often and give up after a few seconds.
    m_facts[key] = {facts, now + kUnknownFactsKept};
    // The channel's other stream comes from the same device: a device that gave nothing in
    // all that time is not waited for a second time for it.
    const std::string other = FactsKey(device, channel, 1 - type);
    // The count check keeps an entry that is already there: without it, a sub stream that failed
    // would replace the known facts of its main stream.
    if (!facts.known && m_facts.count(other) == 0)
        m_facts[other] = {facts, now + kUnknownFactsKept};
    return facts;
}

// Works in two bounded steps: up to 6 s until the codec is known, then up to about 1 s for the key
// frame, which the cache asks for through fetch. On success shot holds the JPEG and its size.
bool OnvifBridge::TakeSnapshot(DeviceStream& stream, Snapshot& shot, std::string& error) {
    // In slices, so that a stop never waits out a device that does not answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWakeWaitMs);
    VideoCodec codec = VideoCodec::Unknown;
    while (codec == VideoCodec::Unknown && !m_stopping.load() &&
           std::chrono::steady_clock::now() < deadline) {
        codec = stream.WakeAndWaitForCodec(kWakeSliceMs);
    }
    // Tests the codec and not the clock, so a codec that arrives in the last slice still counts
    // although the deadline has passed.
    if (codec == VideoCodec::Unknown) {
        error = m_stopping.load() ? "lvbridge is stopping" : "the device gave no key frame in time";
        return false;
    }
    // The codec is told a moment before the key frame is kept: a short bounded wait for it.
    auto fetch = [this, &stream](std::vector<uint8_t>& bytes, uint64_t& serial) {
        // 40 tries with 25 ms between them make about one second; a stop ends the loop at the next
        // try.
        for (int i = 0; i < 40 && !m_stopping.load(); ++i) {
            if (stream.LastKeyFrame(bytes, serial)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    // The stream path is the cache key, which lets a picture decoded for Facts serve a later
    // snapshot request for the same path.
    return m_snapshots.Get(stream.Target().path, fetch, shot, error);
}

void OnvifBridge::ServeSnapshot(const HttpRequest& request, HttpResponse& response) {
    // The type for all the error texts below; only the successful end replaces it with the JPEG
    // type.
    response.contentType = "text/plain";
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        response.body = "GET a snapshot\n";
        return;
    }
    const std::string prefix = kSnapshotPrefix;
    // The prefix ends in a slash, which is put back: "/onvif/snapshot/cam/1/sub" looks for the
    // stream path "/cam/1/sub". The path must be at least as long as the prefix, or substr throws;
    // the registration under that prefix is what this relies on.
    DeviceStream* stream = FindPath("/" + request.path.substr(prefix.size()));
    if (stream == nullptr) {
        response.status = 404;
        response.body = "no such stream\n";
        return;
    }
    Snapshot shot;
    std::string error;
    if (!TakeSnapshot(*stream, shot, error)) {
        m_snapshotsFailed.fetch_add(1);
        // A device that does not answer is a passing state, hence 503 and not 404: the stream
        // exists and a later request may succeed.
        response.status = 503;
        response.body = error + "\n";
        return;
    }
    m_snapshotsServed.fetch_add(1);
    response.status = 200;
    response.contentType = "image/jpeg";
    // The URL stays the same while the picture changes, so clients and proxies must not keep it.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = std::move(shot.jpeg);
}

}  // namespace lvbridge::onvif
