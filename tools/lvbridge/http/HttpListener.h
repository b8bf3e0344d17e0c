#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttpSettings.h"
#include "SessionLimits.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace lvbridge {

class HttpAccounts;

// One request as a handler sees it; header names lower-case.
struct HttpRequest {
    std::string method, path, query;  // path without the query
    std::map<std::string, std::string> headers;
    std::string body;         // bounded by the listener before any handler runs
    std::string peerAddress;  // "ADDR" of the client
    std::string localHost;    // the address the request came to (for URLs in answers)
    int localPort = 0;
    std::string authenticatedUser;  // set when valid HTTP credentials came with it, else empty
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Required: the listener answers 401 itself without valid credentials; Optional: the handler
// decides (a request without credentials reaches it with authenticatedUser empty).
enum class HttpAuth { Required, Optional };

// Called on the listener's thread; must not block for long (every client waits meanwhile).
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;
// The answer comes later: done may be called once, from any thread.
using HttpDone = std::function<void(HttpResponse)>;
using HttpAsyncHandler = std::function<void(const HttpRequest&, HttpDone done)>;
// An accepted WebSocket, on the listener's thread; the handler takes a reference of its own
// (g_object_ref) to keep it. Its frames and signals come on the listener's thread.
using HttpWebSocketHandler = std::function<void(const HttpRequest&, SoupWebsocketConnection*)>;

// The HTTP side of lvbridge: one libsoup server on a thread and main context of its own, so a
// slow handler never holds up the RTSP server. Before any handler runs (and before a body is
// read) it bounds the request (413 body, 431 headers, 411 a body of unknown length), limits the
// requests in flight per client and in total (503), refuses a foreign Origin (403) and, for
// Required paths, answers 401 without valid credentials (the client accounts of the RTSP side,
// digest or basic as configured; or the session cookie the listener set after a successful
// login, so a browser's WebSocket needs no credentials of its own).
class HttpListener {
public:
    // accounts: user and password pairs; auth: "digest" or "basic".
    HttpListener(HttpSettings settings,
                 const std::vector<std::pair<std::string, std::string>>& accounts,
                 const std::string& auth);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Before Start. The longest matching prefix serves a request ("/" serves them all).
    void AddHandler(const std::string& pathPrefix, HttpAuth auth, HttpHandler handler);
    void AddAsyncHandler(const std::string& pathPrefix, HttpAuth auth, HttpAsyncHandler handler);
    // Exactly this path, upgraded to a WebSocket; always Required and Origin-checked.
    void AddWebSocketHandler(const std::string& path, HttpWebSocketHandler handler);

    // Binds (port 0 picks one) and starts the thread. False with the cause in error.
    bool Start(std::string& error);
    // Closes every connection and ends the thread; no handler runs after it.
    void Stop();

    // "ADDR:PORT" bound, after Start.
    std::string Bound() const { return m_settings.address + ":" + std::to_string(m_port); }
    int Port() const { return m_port; }
    bool Tls() const { return !m_settings.certificateFile.empty(); }
    // Long-lived answers (WebRTC sessions, WebSockets) count here against the limits.
    SessionLimits& Sessions() { return m_sessions; }
    // The listener's main context, to run work on its thread (g_main_context_invoke).
    GMainContext* Context() const { return m_context; }

    struct Counters {
        uint64_t requests = 0;
        uint64_t refusedAuth = 0;
        uint64_t refusedOrigin = 0;
        uint64_t refusedSize = 0;
        uint64_t refusedBusy = 0;
    };
    Counters Count() const;

private:
    struct Route {
        std::string prefix;
        HttpAuth auth = HttpAuth::Required;
        HttpHandler handler;
        HttpAsyncHandler asyncHandler;
        HttpWebSocketHandler webSocket;
    };
    const Route* RouteFor(const std::string& path) const;
    static void OnEarly(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer self);
    static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                          gpointer self);
    static void OnWebSocket(SoupServer*, SoupServerMessage* msg, const char* path,
                            SoupWebsocketConnection* connection, gpointer self);
    static void OnStarted(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void OnFinished(SoupServer*, SoupServerMessage* msg, gpointer self);
    void Refuse(SoupServerMessage* msg, int status, const char* reason, bool challenge);
    HttpRequest RequestOf(SoupServerMessage* msg, const char* path) const;
    void Answer(SoupServerMessage* msg, const HttpResponse& response, const HttpRequest& request);
    bool OriginAllowed(SoupServerMessage* msg) const;
    void Run();

    HttpSettings m_settings;
    std::unique_ptr<HttpAccounts> m_accounts;
    std::vector<Route> m_routes;
    SessionLimits m_sessions;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    SoupServer* m_server = nullptr;
    std::thread m_thread;
    int m_port = 0;
    // Requests in flight, per client address and in all (the listener's thread only).
    std::map<std::string, int> m_inFlight;
    int m_inFlightTotal = 0;
    int m_lingering = 0;  // refused connections closing after their answer
    mutable std::mutex m_countMutex;
    Counters m_counters;
};

}  // namespace lvbridge
