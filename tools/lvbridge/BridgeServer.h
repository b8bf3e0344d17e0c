#pragma once

#include <gst/rtsp-server/rtsp-server.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BridgeConfig.h"
#include "DeviceStream.h"
#include "ReportingAuth.h"
#include "RtspFront.h"
#include "StatusEndpoint.h"
#include "http/HttpListener.h"

namespace lvbridge {

struct ServerOptions {
    // Where RTSP is served and the limits its clients are held to.
    FrontSettings front;
    std::string statusAddress = "127.0.0.1";
    int statusPort = 8555;
    int lingerSeconds = 10;
    HttpSettings http;
};

// The RTSP server: one shared media factory per device stream, client accounts, one log line
// per client event, and the status endpoint. Runs the GLib main loop on the calling thread.
class BridgeServer {
public:
    BridgeServer(const BridgeConfig& config, const ServerOptions& options);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds both ports and prints "listening rtsp=ADDR:PORT status=ADDR:PORT" on stdout.
    bool Start(std::string& error);
    // Until SIGINT or SIGTERM.
    void Run();
    // Closes every client, waits for their threads, lets every device go. After it no
    // callback reaches the server or its streams.
    void Shutdown();

    std::string StatusJson();
    // The HTTP side: handlers are added to it before Start, which starts it.
    HttpListener& Http() { return *m_http; }
    const std::vector<std::unique_ptr<DeviceStream>>& Streams() const { return m_streams; }
    // Adds fields to a stream's status entry (called on the status thread for each stream).
    using StatusAddition = std::function<void(const DeviceStream&, Json::Value&)>;
    void AddStatus(StatusAddition addition) { m_statusAdditions.push_back(std::move(addition)); }

private:
    struct ClientInfo {
        uint64_t id = 0;
        std::string peer;
        std::set<std::string> paths;
        // The last answer was a 401 to a request without credentials: the challenge, a
        // refusal only if the client leaves without coming back with credentials.
        bool challenged = false;
    };
    static void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer user);
    static void OnClientClosed(GstRTSPClient* client, gpointer user);
    static void OnPlay(GstRTSPClient* client, GstRTSPContext* ctx, gpointer user);
    static void OnTeardown(GstRTSPClient* client, GstRTSPContext* ctx, gpointer user);
    static void OnSendMessage(GstRTSPClient* client, GstRTSPContext* ctx, GstRTSPMessage* message,
                              gpointer user);
    static gboolean OnCleanup(gpointer user);
    static gboolean OnHandoff(gpointer job);
    void OnAuthOutcome(GstRTSPClient* client, AuthOutcome outcome, const std::string& user);
    static gboolean OnCodecChanged(gpointer job);
    void Mount(GstRTSPMountPoints* mounts, DeviceStream& stream);
    std::string StreamPathOf(const GstRTSPContext* ctx) const;

    ServerOptions m_options;
    std::string m_auth;
    std::vector<std::pair<std::string, std::string>> m_clients;
    std::vector<std::unique_ptr<DeviceStream>> m_streams;
    GstRTSPServer* m_server = nullptr;
    GstRTSPAuth* m_authority = nullptr;  // the server's, alive as long as it is
    GMainLoop* m_loop = nullptr;
    std::unique_ptr<RtspFront> m_front;
    StatusEndpoint m_status;
    std::unique_ptr<HttpListener> m_http;
    std::vector<StatusAddition> m_statusAdditions;

    std::mutex m_mutex;  // the client tables, read by the status thread
    std::map<GstRTSPClient*, ClientInfo> m_connected;
    std::map<std::string, int> m_viewers;  // clients playing each path
    uint64_t m_nextClient = 1;
    uint64_t m_clientsSeen = 0;
    bool m_closing = false;
};

}  // namespace lvbridge
