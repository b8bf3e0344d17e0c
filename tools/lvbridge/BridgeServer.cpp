/*
 * Serves the configured device streams over RTSP, with a status endpoint and an HTTP listener
 * beside it. The constructor makes the streams, Start sets up login, mounts and listeners, Run
 * blocks in the main loop until a stop signal, and Shutdown takes things down in order. A
 * connection passes from RtspFront through OnHandoff on the main loop to the RTSP library, whose
 * signals then report play, teardown and close. Those callbacks may run on several threads, so
 * m_connected, m_viewers and m_closing are touched under m_mutex.
 */
#include "BridgeServer.h"

#include <glib-unix.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>

#include "BridgeLog.h"
#include "StreamFactory.h"

namespace lvbridge {

namespace {

// What a 503 asks a client to wait before it tries again: about the device's first back-off.
constexpr int kRetryAfterSeconds = 5;

const char* CodecName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            return "h264";
        case VideoCodec::H265:
            return "h265";
        case VideoCodec::Mpeg4:
            return "mpeg4";
        default:
            return "unknown";
    }
}

// GLib calls this from the main loop, not from the signal handler itself. The source stays
// installed, because removing it would give the signal its default action back and a second Ctrl-C
// would kill the process during shutdown.
gboolean OnStopSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

// The one role of all accounts. Start puts it into the login token and Mount grants it rights on
// each factory; the two must match or no client gets a stream.
constexpr const char kRole[] = "viewer";

}  // namespace

// A connection the front has checked, on its way to the server on the main loop.
struct HandoffJob {
    BridgeServer* server;
    // Owned by the job until OnHandoff sets it to null; while it is set, the job's destroy
    // callback releases it.
    GSocket* socket;
    std::string ip;
    uint16_t port;
};

// Both pointers are borrowed. They stay valid because streams are added only in the constructor
// and freed only in the destructor.
struct CodecChangeJob {
    BridgeServer* server;
    DeviceStream* stream;
};

// Makes two streams per channel, main and sub: device "door" with channel 2 gives "/door/2" and
// "/door/2/sub". The list does not change afterwards, so other methods walk it without the mutex.
BridgeServer::BridgeServer(const BridgeConfig& config, const ServerOptions& options)
    : m_options(options),
      m_auth(config.auth),
      m_clients(config.clients),
      m_status([this] { return StatusJson(); }),
      m_http(std::make_unique<HttpListener>(options.http, config.clients, config.auth)) {
    for (const DeviceConfig& device : config.devices) {
        for (const int32_t channel : device.channels) {
            for (const int32_t type : {DEVCLIENT_STREAM_MAIN, DEVCLIENT_STREAM_EXTRA1}) {
                StreamTarget target;
                target.device = device.name;
                target.address = device.address;
                target.port = device.port;
                target.user = device.user;
                target.password = device.password;
                target.channel = channel;
                target.streamType = type;
                target.path = "/" + device.name + "/" + std::to_string(channel) +
                              (type == DEVCLIENT_STREAM_MAIN ? "" : "/sub");
                m_streams.push_back(std::make_unique<DeviceStream>(target, options.lingerSeconds));
            }
        }
    }
}

BridgeServer::~BridgeServer() {
    // Comes first so that client threads and web sessions are gone before the objects they use. It
    // also works after a Start that failed partway, as it tests m_front and m_server for null.
    Shutdown();
    if (m_server != nullptr) g_object_unref(m_server);
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
    // After the server, whose mounted factories were made from references to these streams.
    m_streams.clear();
    for (auto& account : m_clients) std::fill(account.second.begin(), account.second.end(), '\0');
}

// Stops at the first listener that fails and returns its message in error. What was started before
// it keeps running until Shutdown, which the destructor calls.
bool BridgeServer::Start(std::string& error) {
    m_loop = g_main_loop_new(nullptr, FALSE);
    m_server = gst_rtsp_server_new();

    AuthSettings settings;
    settings.method = m_auth == "basic" ? GST_RTSP_AUTH_BASIC : GST_RTSP_AUTH_DIGEST;
    for (const auto& [user, password] : m_clients) settings.accounts[user] = password;
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
    // Copied out because settings is moved from in the next call.
    const GstRTSPAuthMethod method = settings.method;
    GstRTSPAuth* auth =
        NewReportingAuth(std::move(settings), token,
                         [this](GstRTSPClient* client, AuthOutcome outcome,
                                const std::string& user) { OnAuthOutcome(client, outcome, user); });
    gst_rtsp_auth_set_supported_methods(auth, method);
    // For Basic the library compares ready-made strings, the base64 form of user:password, so each
    // account is registered that way too. It keeps its own copy, so the string is freed here.
    if (method == GST_RTSP_AUTH_BASIC) {
        for (const auto& [user, password] : m_clients) {
            gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
            gst_rtsp_auth_add_basic(auth, basic, token);
            g_free(basic);
        }
    }
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(m_server, auth);
    // A borrowed pointer: the server holds the reference that keeps the object alive after the
    // unref below. OnClientClosed uses it.
    m_authority = auth;
    g_object_unref(auth);

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
    for (const auto& stream : m_streams) {
        Mount(mounts, *stream);
        // The handler does not touch the mounts itself but passes a job to the main context. The
        // job is freed by the destroy callback, whether or not OnCodecChanged found the server
        // closing.
        stream->SetCodecChangeHandler([this](DeviceStream& changed) {
            // Served on the main loop, where the mount points are changed.
            g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &BridgeServer::OnCodecChanged,
                                       new CodecChangeJob{this, &changed}, [](gpointer job) {
                                           delete static_cast<CodecChangeJob*>(job);
                                       });
        });
    }
    g_object_unref(mounts);
    // Each client is served on a thread of its own: the first request of a stream waits for
    // the device's first key frame, which must not hold up the other clients.
    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(m_server);
    // A limit on threads, not on clients: above 64 the pool lets clients share threads.
    gst_rtsp_thread_pool_set_max_threads(threads, 64);
    g_object_unref(threads);
    g_signal_connect(m_server, "client-connected", G_CALLBACK(&BridgeServer::OnClientConnected),
                     this);

    // Strangers reach the server only through the front, which checks every request first.
    m_front = std::make_unique<RtspFront>(
        m_options.front, [this](int fd, const std::string& ip, uint16_t port) {
            // On success the GSocket owns the descriptor and will close it; on failure it is still
            // ours, hence the close below.
            GSocket* socket = g_socket_new_from_fd(fd, nullptr);
            if (socket == nullptr) {
                close(fd);
                return;
            }
            // The last argument runs after OnHandoff, or if the queued call is dropped unrun, so
            // job and socket are released either way.
            g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &BridgeServer::OnHandoff,
                                       new HandoffJob{this, socket, ip, port}, [](gpointer job) {
                                           auto* j = static_cast<HandoffJob*>(job);
                                           if (j->socket != nullptr) g_object_unref(j->socket);
                                           delete j;
                                       });
        });
    if (!m_front->Start(error)) return false;
    if (!m_status.Start(m_options.statusAddress, m_options.statusPort, error)) {
        error = "status endpoint: " + error;
        return false;
    }
    if (!m_http->Start(error)) return false;
    // Sessions of clients that vanished without a word (UDP) are ended by their time-out.
    g_timeout_add_seconds(2, &BridgeServer::OnCleanup, this);
    g_unix_signal_add(SIGINT, OnStopSignal, m_loop);
    g_unix_signal_add(SIGTERM, OnStopSignal, m_loop);
    const std::string& address = m_options.front.address;
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" and 8554 print
    // as [::1]:8554.
    const bool v6 = address.find(':') != std::string::npos;
    // Printed only once the three listeners are up, with the ports they report themselves, so a
    // script can wait for this line and read them from it.
    std::printf("listening rtsp=%s%s%s:%d status=%s:%d http=%s\n", v6 ? "[" : "", address.c_str(),
                v6 ? "]" : "", m_front->Port(), m_options.statusAddress.c_str(), m_status.Port(),
                m_http->Bound().c_str());
    // Output to a pipe is buffered in blocks; without the flush a waiting reader would not see the
    // line.
    std::fflush(stdout);
    BridgeLog("serving %zu streams (auth %s)", m_streams.size(), m_auth.c_str());
    return true;
}

// Needs a successful Start, which makes the loop. It returns after OnStopSignal but stops nothing
// itself; that is left to Shutdown.
void BridgeServer::Run() {
    g_main_loop_run(m_loop);
    BridgeLog("exit");
}

void BridgeServer::Shutdown() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Set before anything is stopped, so that hand-offs and codec changes still queued on the
        // main loop return without touching the server.
        m_closing = true;
    }
    // No new client; each one's connection ends, so its thread sees the end too.
    if (m_front) m_front->Stop();
    if (m_server != nullptr) {
        gst_rtsp_server_client_filter(
            m_server,
            [](GstRTSPServer*, GstRTSPClient* client, gpointer self) {
                // Taken off first, so that closing the client does not call back into
                // OnClientClosed on an object that is going away.
                g_signal_handlers_disconnect_by_data(client, self);
                return GST_RTSP_FILTER_REMOVE;
            },
            this);
    }
    // Waits for the library's threads to end, so that they are done before the streams below are
    // stopped.
    gst_rtsp_thread_pool_cleanup();
    // The web sessions let go of their streams before the streams stop.
    m_http->Stop();
    for (const auto& stream : m_streams) stream->Stop();
}

// Used at start and again by OnCodecChanged, where a new factory replaces the one on the same
// path.
void BridgeServer::Mount(GstRTSPMountPoints* mounts, DeviceStream& stream) {
    GstRTSPMediaFactory* factory = NewStreamFactory(stream);
    // Access lets the role reach the path, construct lets it have the media built; with access
    // alone the first client of a stream would be refused.
    gst_rtsp_media_factory_add_role(factory, kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
    // Takes the factory's reference and lets go of the one mounted before on this path.
    gst_rtsp_mount_points_add_factory(mounts, stream.Target().path.c_str(), factory);
}

// The device of a served stream changed codec: its shared media, which the factory would hand
// to the next client too, has ended; a fresh factory on the path builds the next client's
// pipeline for the new codec. The old media lives on until its clients have left.
gboolean BridgeServer::OnCodecChanged(gpointer job) {
    auto* j = static_cast<CodecChangeJob*>(job);
    BridgeServer* self = j->server;
    {
        // The lock covers only the flag. Mounting happens outside it, so the client callbacks are
        // not held up.
        std::lock_guard<std::mutex> guard(self->m_mutex);
        if (self->m_closing) return G_SOURCE_REMOVE;
    }
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(self->m_server);
    self->Mount(mounts, *j->stream);
    g_object_unref(mounts);
    const StreamCounters c = j->stream->Counters();
    BridgeLog(
        "stream restarted path=%s codec=%s audio=%s (the device changed its codec or its "
        "sound; its clients were told the stream ended)",
        j->stream->Target().path.c_str(), CodecName(c.codec), AudioCodecName(c.audio.codec));
    // One run per job. Answering "continue" would call it again for the same change.
    return G_SOURCE_REMOVE;
}

gboolean BridgeServer::OnHandoff(gpointer job) {
    auto* j = static_cast<HandoffJob*>(job);
    {
        std::lock_guard<std::mutex> guard(j->server->m_mutex);
        // The socket is still set here, so the destroy callback releases it and the connection
        // ends.
        if (j->server->m_closing) return G_SOURCE_REMOVE;
    }
    GSocket* socket = j->socket;
    // The transfer takes over the socket's reference. Clearing the pointer keeps the destroy
    // callback from releasing it a second time.
    j->socket = nullptr;
    if (!gst_rtsp_server_transfer_connection(j->server->m_server, socket, j->ip.c_str(), j->port,
                                             nullptr)) {
        BridgeLog("client refused peer=%s reason=server-refused-connection", j->ip.c_str());
    }
    return G_SOURCE_REMOVE;
}

// Runs every 2 seconds and removes only sessions whose time-out has passed. Returning "continue"
// keeps the timer going, and the pool came with a reference that is given back here.
gboolean BridgeServer::OnCleanup(gpointer user) {
    auto* self = static_cast<BridgeServer*>(user);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(self->m_server);
    gst_rtsp_session_pool_cleanup(pool);
    g_object_unref(pool);
    return G_SOURCE_CONTINUE;
}

void BridgeServer::OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer user) {
    auto* self = static_cast<BridgeServer*>(user);
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    const gchar* ip = connection != nullptr ? gst_rtsp_connection_get_ip(connection) : nullptr;
    ClientInfo info;
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        if (self->m_closing) return;
        // The front keeps to its own cap; this one only bounds connections it has closed and
        // the server has not yet seen go.
        if (self->m_connected.size() >= 2 * self->m_options.front.maxClients) {
            BridgeLog("client refused peer=%s reason=too-many-clients", ip != nullptr ? ip : "?");
            gst_rtsp_client_close(client);
            return;
        }
        // Log lines use this number rather than the pointer, since it is not given out twice while
        // a freed client's address can come back.
        info.id = self->m_nextClient++;
        ++self->m_clientsSeen;
        info.peer = ip != nullptr ? ip : "?";
        // Entered before the signals are connected below, so the handlers find the client from the
        // first call on.
        self->m_connected[client] = info;
    }
    BridgeLog("client=%llu connect peer=%s", static_cast<unsigned long long>(info.id),
              info.peer.c_str());
    // The front refuses larger bodies before they arrive; this holds should one get past it.
    gst_rtsp_client_set_content_length_limit(client, self->m_options.front.limits.maxBodyBytes);
    g_signal_connect(client, "closed", G_CALLBACK(&BridgeServer::OnClientClosed), self);
    g_signal_connect(client, "play-request", G_CALLBACK(&BridgeServer::OnPlay), self);
    g_signal_connect(client, "teardown-request", G_CALLBACK(&BridgeServer::OnTeardown), self);
    g_signal_connect(client, "send-message", G_CALLBACK(&BridgeServer::OnSendMessage), self);
}

void BridgeServer::OnClientClosed(GstRTSPClient* client, gpointer user) {
    auto* self = static_cast<BridgeServer*>(user);
    uint64_t id = 0;
    bool challenged = false;
    std::string peer;
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        auto it = self->m_connected.find(client);
        // Unknown clients are ignored, so the counts below are taken back once per client.
        if (it == self->m_connected.end()) return;
        id = it->second.id;
        challenged = it->second.challenged;
        peer = it->second.peer;
        // Paths still in the set were played but not torn down; OnTeardown has removed and counted
        // the others.
        for (const std::string& path : it->second.paths) --self->m_viewers[path];
        self->m_connected.erase(it);
    }
    ForgetAuthClient(self->m_authority, client);
    // The client went away after the challenge without trying credentials: it had none.
    if (challenged) {
        BridgeLog("client=%llu auth refused peer=%s reason=%s", static_cast<unsigned long long>(id),
                  peer.c_str(), AuthOutcomeName(AuthOutcome::NoCredentials));
    }
    BridgeLog("client=%llu closed", static_cast<unsigned long long>(id));
}

// A user name from the network as a log line shows it: bytes outside printable ASCII, blanks
// and backslashes as \xNN.
static std::string LogText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Blanks are escaped so that a name cannot look like further fields: "bob reason=x" is
        // shown as bob\x20reason=x. The backslash is escaped so that a typed \x41 differs from one
        // written here.
        if (b > 0x20 && b < 0x7f && b != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// A request without credentials is answered with the challenge (401) first by every method
// and client: logged only when the client leaves without an answer to it (OnClientClosed).
// Credentials that were refused are logged at once.
void BridgeServer::OnAuthOutcome(GstRTSPClient* client, AuthOutcome outcome,
                                 const std::string& user) {
    uint64_t id = 0;
    std::string peer;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_connected.find(client);
        if (it == m_connected.end()) return;
        // Follows the latest outcome: the challenge sets it, a later admission or refusal clears
        // it. OnClientClosed therefore logs only clients whose last request had no credentials.
        it->second.challenged = outcome == AuthOutcome::NoCredentials;
        if (outcome == AuthOutcome::Admitted || outcome == AuthOutcome::NoCredentials) return;
        id = it->second.id;
        peer = it->second.peer;
    }
    const std::string shown = user.empty() ? std::string() : " user=" + LogText(user);
    BridgeLog("client=%llu auth refused peer=%s%s reason=%s", static_cast<unsigned long long>(id),
              peer.c_str(), shown.c_str(), AuthOutcomeName(outcome));
}

// The configured stream a request names: its path without a trailing control part.
std::string BridgeServer::StreamPathOf(const GstRTSPContext* ctx) const {
    if (ctx == nullptr || ctx->uri == nullptr || ctx->uri->abspath == nullptr) return {};
    const std::string path = ctx->uri->abspath;
    std::string best;
    for (const auto& stream : m_streams) {
        const std::string& p = stream->Target().path;
        // The added slash keeps "/cam/1" from matching "/cam/10", while "/cam/1/" plus a control
        // part still does. With no match the result is empty, which callers test for.
        if ((path == p || path.rfind(p + "/", 0) == 0) && p.size() > best.size()) {
            // "/cam/1/sub" also starts with "/cam/1/": the longest match is the stream.
            best = p;
        }
    }
    return best;
}

// A request whose device gives no picture is answered 503 with when to come back, not the
// library's 400 for a media it could not make.
void BridgeServer::OnSendMessage(GstRTSPClient* client, GstRTSPContext*, GstRTSPMessage* message,
                                 gpointer) {
    GstRTSPStatusCode code = GST_RTSP_STS_OK;
    if (message == nullptr || gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE ||
        gst_rtsp_message_parse_response(message, &code, nullptr, nullptr) != GST_RTSP_OK) {
        return;
    }
    // Only a 400 for a client marked as unavailable is rewritten. Other 400 answers, for requests
    // that really are malformed, go out unchanged.
    if (code == GST_RTSP_STS_BAD_REQUEST && TakeUnavailableMark(client)) {
        code = GST_RTSP_STS_SERVICE_UNAVAILABLE;
        message->type_data.response.code = code;
        // The message owns its reason text, so the old one is freed and a heap copy put in its
        // place.
        g_free(message->type_data.response.reason);
        message->type_data.response.reason = g_strdup(gst_rtsp_status_as_text(code));
        BridgeLog("stream unavailable: the client is told to retry in %d s", kRetryAfterSeconds);
    }
    // A test of its own, so that a 503 the library produced by itself gets the header as well.
    if (code == GST_RTSP_STS_SERVICE_UNAVAILABLE) {
        gst_rtsp_message_add_header(message, GST_RTSP_HDR_RETRY_AFTER,
                                    std::to_string(kRetryAfterSeconds).c_str());
    }
}

void BridgeServer::OnPlay(GstRTSPClient* client, GstRTSPContext* ctx, gpointer user) {
    auto* self = static_cast<BridgeServer*>(user);
    const std::string path = self->StreamPathOf(ctx);
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        auto it = self->m_connected.find(client);
        if (it == self->m_connected.end() || path.empty()) return;
        id = it->second.id;
        // The set makes a client count once per path, however often it sends PLAY, for example
        // after a pause.
        if (it->second.paths.insert(path).second) ++self->m_viewers[path];
    }
    BridgeLog("client=%llu play path=%s", static_cast<unsigned long long>(id), path.c_str());
}

void BridgeServer::OnTeardown(GstRTSPClient* client, GstRTSPContext* ctx, gpointer user) {
    auto* self = static_cast<BridgeServer*>(user);
    const std::string path = self->StreamPathOf(ctx);
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        auto it = self->m_connected.find(client);
        if (it == self->m_connected.end()) return;
        id = it->second.id;
        // Counts down only if this client had played the path, so a teardown without a play, or a
        // second one, leaves the number right. The close that follows finds the path gone and does
        // not count it again.
        if (!path.empty() && it->second.paths.erase(path) > 0) --self->m_viewers[path];
    }
    BridgeLog("client=%llu teardown path=%s", static_cast<unsigned long long>(id), path.c_str());
}

// Builds the answer of the status endpoint. Shared client data is copied under the lock first; the
// streams are then read one after another without it, so the numbers are close in time but not
// from one instant.
std::string BridgeServer::StatusJson() {
    Json::Value root(Json::objectValue);
    Json::Value streams(Json::arrayValue);
    std::map<std::string, int> viewers;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        viewers = m_viewers;
        root["clients_connected"] = static_cast<Json::UInt64>(m_connected.size());
        root["clients_seen"] = static_cast<Json::UInt64>(m_clientsSeen);
    }
    for (const auto& stream : m_streams) {
        const StreamCounters c = stream->Counters();
        Json::Value s(Json::objectValue);
        const StreamTarget& target = stream->Target();
        s["path"] = target.path;
        s["device"] = target.device;
        s["channel"] = target.channel;
        s["stream"] = target.streamType == DEVCLIENT_STREAM_MAIN ? "main" : "sub";
        s["state"] = c.state;
        s["codec"] = CodecName(c.codec);
        // A path that no client has played yet has no entry and is shown as 0.
        s["clients"] = viewers.count(target.path) != 0 ? viewers[target.path] : 0;
        s["pipelines"] = c.sources;
        s["logins"] = static_cast<Json::UInt64>(c.logins);
        s["reconnects"] = static_cast<Json::UInt64>(c.reconnects);
        s["bytes_in"] = static_cast<Json::UInt64>(c.bytesIn);
        s["frames_in"] = static_cast<Json::UInt64>(c.framesIn);
        s["frames_out"] = static_cast<Json::UInt64>(c.framesOut);
        s["frames_dropped"] = static_cast<Json::UInt64>(c.framesDropped);
        s["audio"] = AudioCodecName(c.audio.codec);
        s["audio_rate"] = c.audio.rate;
        s["audio_channels"] = c.audio.channels;
        s["audio_bytes_in"] = static_cast<Json::UInt64>(c.audioBytesIn);
        s["audio_frames_in"] = static_cast<Json::UInt64>(c.audioFramesIn);
        s["audio_frames_out"] = static_cast<Json::UInt64>(c.audioFramesOut);
        s["audio_bytes_out"] = static_cast<Json::UInt64>(c.audioBytesOut);
        s["audio_frames_dropped"] = static_cast<Json::UInt64>(c.audioFramesDropped);
        // Run last, with the finished object, so an addition can add fields or replace those set
        // above.
        for (const StatusAddition& addition : m_statusAdditions) addition(*stream, s);
        streams.append(s);
    }
    root["streams"] = streams;
    // The listener is made in the constructor, so its counters can be read even if the status
    // endpoint is asked before m_http has started.
    const HttpListener::Counters h = m_http->Count();
    Json::Value http(Json::objectValue);
    http["requests"] = static_cast<Json::UInt64>(h.requests);
    http["refused_auth"] = static_cast<Json::UInt64>(h.refusedAuth);
    http["refused_origin"] = static_cast<Json::UInt64>(h.refusedOrigin);
    http["refused_size"] = static_cast<Json::UInt64>(h.refusedSize);
    http["refused_busy"] = static_cast<Json::UInt64>(h.refusedBusy);
    http["sessions"] = m_http->Sessions().Open();
    root["http"] = http;
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put everything on one line; the line end is added
    // below.
    writer["indentation"] = "";
    return Json::writeString(writer, root) + "\n";
}

}  // namespace lvbridge
