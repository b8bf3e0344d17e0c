#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceStream.h"
#include "http/HttpListener.h"
#include "mse/MseSession.h"
#include "transcode/TranscodedStream.h"

namespace lvbridge {

// Media Source Extensions by WebSocket on the HTTP listener: "/mse/NAME/CH[/sub]" upgraded to a
// WebSocket streams that stream as fragmented MP4 (MseSession). For browsers where WebRTC
// cannot be set up; H.264 only (browsers take neither H.265 nor G.711 in a media source).
class MseEndpoint {
public:
    MseEndpoint(HttpListener& http, const std::vector<std::unique_ptr<DeviceStream>>& streams,
                const std::vector<std::unique_ptr<TranscodedStream>>& transcoded);
    ~MseEndpoint();
    MseEndpoint(const MseEndpoint&) = delete;
    MseEndpoint& operator=(const MseEndpoint&) = delete;

    // Ends every session; before the listener and the streams stop.
    void Stop();
    int SessionsOf(const std::string& path);

private:
    // codec: the stream's as known now (Unknown before its first key frame).
    void Open(ConsumerSource& stream, VideoCodec codec, const HttpRequest& request,
              SoupWebsocketConnection* socket);
    static void OnClosed(SoupWebsocketConnection* socket, gpointer self);

    HttpListener& m_http;
    std::mutex m_mutex;  // the sessions; changed on the listener's thread only
    std::map<SoupWebsocketConnection*, std::unique_ptr<MseSession>> m_sessions;
};

}  // namespace lvbridge
