/*
 * Runs a libsoup server on a thread and GLib main context of its own and passes requests to
 * registered handlers. OnEarly judges a request from its headers, before its body is read, and
 * OnRequest then picks the route and answers at once or when an asynchronous handler calls back.
 * Refusals go through Refuse, which counts and logs them and can cut off an upload. Routes have to
 * be added before Start, because the loop thread reads them without a lock. In-flight counts and
 * lingering connections belong to that thread alone, while the counters read by Count have a
 * mutex.
 */
#include "HttpListener.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "BridgeLog.h"
#include "HttpAccounts.h"

namespace lvbridge {

namespace {

constexpr const char kCountedKey[] = "lvbridge-peer";
// Each lingering connection holds a socket for kLingerMs, so this bounds what refused uploads can
// tie up.
constexpr int kLingering = 64;
constexpr guint kLingerMs = 2000;

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 0x7f would be where char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An unknown host gives an empty string, so such requests share one in-flight count.
std::string PeerOf(SoupServerMessage* msg) {
    const char* host = soup_server_message_get_remote_host(msg);
    return host != nullptr ? host : "";
}

// The 4 stands for the colon, the blank and the line end of each header: "Host" with "cam.local"
// counts 4 + 9 + 4 = 17. The request line is not included.
size_t HeaderBytes(SoupMessageHeaders* headers) {
    size_t total = 0;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer sum) {
            *static_cast<size_t*>(sum) += std::strlen(name) + std::strlen(value) + 4;
        },
        &total);
    return total;
}

// True only for a body sent without a stated length, such as a chunked one. A body with
// Content-Length gives false here and is judged by its length in OnEarly.
bool HasRequestBody(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    return soup_message_headers_get_encoding(headers) != SOUP_ENCODING_NONE &&
           soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH;
}

}  // namespace

// The later members are built from m_settings, not from the moved-from parameter, so m_settings
// has to be declared ahead of them. Login cookies are marked Secure exactly when a certificate is
// configured.
HttpListener::HttpListener(HttpSettings settings,
                           const std::vector<std::pair<std::string, std::string>>& accounts,
                           const std::string& auth)
    : m_settings(std::move(settings)),
      m_accounts(std::make_unique<HttpAccounts>(accounts, auth, m_settings.cookieHours,
                                                !m_settings.certificateFile.empty())),
      m_sessions(m_settings.maxSessionsPerClient, m_settings.maxSessions) {}

HttpListener::~HttpListener() { Stop(); }

void HttpListener::AddHandler(const std::string& pathPrefix, HttpAuth auth, HttpHandler handler) {
    Route route;
    route.prefix = pathPrefix;
    route.auth = auth;
    route.handler = std::move(handler);
    m_routes.push_back(std::move(route));
}

// The handler may answer later and from another thread; OnRequest keeps the message paused until
// then.
void HttpListener::AddAsyncHandler(const std::string& pathPrefix, HttpAuth auth,
                                   HttpAsyncHandler handler) {
    Route route;
    route.prefix = pathPrefix;
    route.auth = auth;
    route.asyncHandler = std::move(handler);
    m_routes.push_back(std::move(route));
}

// The path is matched whole, unlike the prefixes of the other two kinds of route.
void HttpListener::AddWebSocketHandler(const std::string& path, HttpWebSocketHandler handler) {
    Route route;
    route.prefix = path;
    route.auth = HttpAuth::Required;
    route.webSocket = std::move(handler);
    m_routes.push_back(std::move(route));
}

// The longest match wins, and of two equally long ones the first added. With prefixes "/" and
// "/api", the path "/api/x" goes to "/api" and "/x" to "/". Prefixes compare as plain text, so
// "/api" covers "/apix" as well. Returns null when nothing matches.
const HttpListener::Route* HttpListener::RouteFor(const std::string& path) const {
    const Route* best = nullptr;
    for (const Route& r : m_routes) {
        const bool match = r.webSocket ? path == r.prefix : path.rfind(r.prefix, 0) == 0;
        if (match && (best == nullptr || r.prefix.size() > best->prefix.size())) best = &r;
    }
    return best;
}

// Everything up to the listening socket is set up on the caller's thread, so a bad certificate,
// address or port is reported through error before a thread exists. After a failure the context,
// loop and server stay in their members until Stop releases them.
bool HttpListener::Start(std::string& error) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    GTlsCertificate* certificate = nullptr;
    if (!m_settings.certificateFile.empty()) {
        GError* err = nullptr;
        certificate = g_tls_certificate_new_from_files(m_settings.certificateFile.c_str(),
                                                       m_settings.keyFile.c_str(), &err);
        if (certificate == nullptr) {
            error = "the HTTP certificate or key cannot be used: " +
                    std::string(err != nullptr ? err->message : "unknown");
            if (err != nullptr) g_error_free(err);
            return false;
        }
    }
    // Sources made while the context is the thread's default belong to it.
    g_main_context_push_thread_default(m_context);
    m_server = static_cast<SoupServer*>(
        certificate != nullptr
            ? soup_server_new("server-header", "lvbridge", "tls-certificate", certificate, nullptr)
            : soup_server_new("server-header", "lvbridge", nullptr));
    // The server holds its own reference by now; the pointer is still compared with null further
    // down but not used again.
    if (certificate != nullptr) g_object_unref(certificate);
    g_signal_connect(m_server, "request-started", G_CALLBACK(&HttpListener::OnStarted), this);
    g_signal_connect(m_server, "request-finished", G_CALLBACK(&HttpListener::OnFinished), this);
    // An aborted request has to give its place back too, or the peer's count would stay raised and
    // end in lasting "busy" answers.
    g_signal_connect(m_server, "request-aborted", G_CALLBACK(&HttpListener::OnFinished), this);
    // The early handler runs once the headers are in, the normal one after the body. A status set
    // by the early handler keeps the normal one from running.
    soup_server_add_early_handler(m_server, nullptr, &HttpListener::OnEarly, this, nullptr);
    soup_server_add_handler(m_server, nullptr, &HttpListener::OnRequest, this, nullptr);
    // libsoup performs the WebSocket handshake only on paths registered with it, so these routes
    // are announced one by one; the null arguments accept any origin and protocol at this level.
    for (const Route& r : m_routes) {
        if (r.webSocket) {
            soup_server_add_websocket_handler(m_server, r.prefix.c_str(), nullptr, nullptr,
                                              &HttpListener::OnWebSocket, this, nullptr);
        }
    }
    // Takes a numeric address only; a host name gives null, since nothing is looked up.
    GInetAddress* inet = g_inet_address_new_from_string(m_settings.address.c_str());
    bool ok = inet != nullptr;
    if (!ok) error = "the HTTP address '" + m_settings.address + "' is not an IPv4 address";
    if (ok) {
        GSocketAddress* address =
            g_inet_socket_address_new(inet, static_cast<guint16>(m_settings.port));
        GError* err = nullptr;
        // With a certificate the port speaks HTTPS only; there is no fallback to plain HTTP.
        const int options = certificate != nullptr ? SOUP_SERVER_LISTEN_HTTPS : 0;
        ok = soup_server_listen(m_server, address, static_cast<SoupServerListenOptions>(options),
                                &err) != FALSE;
        if (!ok) {
            error = "cannot listen for HTTP on " + m_settings.address + ":" +
                    std::to_string(m_settings.port) + ": " + (err != nullptr ? err->message : "");
            if (err != nullptr) g_error_free(err);
        }
        g_object_unref(address);
    }
    if (inet != nullptr) g_object_unref(inet);
    // Reads back the port really bound, which differs from the setting when that is 0 and the
    // system picks one.
    if (ok) {
        GSList* listeners = soup_server_get_listeners(m_server);
        if (listeners != nullptr) {
            GSocketAddress* local =
                g_socket_get_local_address(static_cast<GSocket*>(listeners->data), nullptr);
            if (local != nullptr) {
                m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
                g_object_unref(local);
            }
        }
        g_slist_free(listeners);
    }
    // Pushing a context also makes the thread its owner, so it has to be released here before Run
    // can push it on the new thread.
    g_main_context_pop_thread_default(m_context);
    if (!ok) return false;
    m_thread = std::thread(&HttpListener::Run, this);
    return true;
}

// Body of the server thread. It returns once the source attached by Stop quits the loop.
void HttpListener::Run() {
    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_loop);
    // Closing the connections here, on the thread that served them.
    soup_server_disconnect(m_server);
    // Released here and cleared, so that Stop, which looks at m_server only after the join, does
    // not release it twice.
    g_object_unref(m_server);
    m_server = nullptr;
    // Runs whatever is still ready on the context, without waiting for more.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
}

// Ends the thread, then frees what Start made. It must not be called from a handler running on the
// loop thread, because that thread would join itself. A second call, such as the destructor's
// after an explicit Stop, finds nothing left to do.
void HttpListener::Stop() {
    if (m_thread.joinable()) {
        // A quit before the thread entered its loop would be lost (the loop would then run for
        // ever); a source on the loop's context is dispatched whenever the loop runs.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop, nullptr);
        g_source_attach(quit, m_context);
        g_source_unref(quit);
        m_thread.join();
    }
    // Still set only when Start built the server but failed before launching the thread.
    if (m_server != nullptr) {
        g_object_unref(m_server);
        m_server = nullptr;
    }
    // The server goes before the loop and context its sources were attached to.
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
    m_loop = nullptr;
    if (m_context != nullptr) g_main_context_unref(m_context);
    m_context = nullptr;
}

// Returns a copy taken under the lock, so any thread may call it while the loop thread counts.
HttpListener::Counters HttpListener::Count() const {
    std::lock_guard<std::mutex> guard(m_countMutex);
    return m_counters;
}

// Counts the request before OnEarly sees it, so the limits there include the request being judged.
void HttpListener::OnStarted(SoupServer*, SoupServerMessage* msg, gpointer self) {
    auto* listener = static_cast<HttpListener*>(self);
    const std::string peer = PeerOf(msg);
    ++listener->m_inFlight[peer];
    ++listener->m_inFlightTotal;
    // The peer is kept on the message so that OnFinished lowers the very entry raised here; its
    // presence also marks the message as counted.
    g_object_set_data_full(G_OBJECT(msg), kCountedKey, g_strdup(peer.c_str()), g_free);
    std::lock_guard<std::mutex> guard(listener->m_countMutex);
    ++listener->m_counters.requests;
}

// Gives back the place taken in OnStarted. Clearing the mark at the end makes a second call for
// the same message do nothing, which matters because Refuse calls this directly for a connection
// it takes over.
void HttpListener::OnFinished(SoupServer*, SoupServerMessage* msg, gpointer self) {
    auto* listener = static_cast<HttpListener*>(self);
    const auto* peer = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), kCountedKey));
    if (peer == nullptr) return;
    const auto it = listener->m_inFlight.find(peer);
    // The entry goes at zero, so the map holds only peers with requests under way: with two open,
    // the first end leaves 1 and the second removes it.
    if (it != listener->m_inFlight.end() && --it->second <= 0) listener->m_inFlight.erase(it);
    if (listener->m_inFlightTotal > 0) --listener->m_inFlightTotal;
    g_object_set_data(G_OBJECT(msg), kCountedKey, nullptr);
}

// Turns a request away with a status, a log line and a counter. Without a body the server sends
// the answer itself; with one, the answer is written by hand on the stolen connection. Runs on the
// loop thread.
void HttpListener::Refuse(SoupServerMessage* msg, int status, const char* reason, bool challenge) {
    {
        std::lock_guard<std::mutex> guard(m_countMutex);
        if (status == SOUP_STATUS_UNAUTHORIZED) ++m_counters.refusedAuth;
        if (status == SOUP_STATUS_FORBIDDEN) ++m_counters.refusedOrigin;
        if (status == 413 || status == 431 || status == 411) ++m_counters.refusedSize;
        if (status == SOUP_STATUS_SERVICE_UNAVAILABLE) ++m_counters.refusedBusy;
    }
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    // The path is the client's: bounded and without control characters in the log.
    std::string shown = path != nullptr ? std::string(path).substr(0, 128) : "";
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    BridgeLog("http refused peer=%s method=%s path=%s status=%d reason=%s", PeerOf(msg).c_str(),
              soup_server_message_get_method(msg), shown.c_str(), status, reason);
    // Has to come before the response headers are copied into the handmade answer below, or a
    // refused upload would get a 401 without its challenge.
    if (challenge) m_accounts->Challenge(msg);
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const bool bodyFollows = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED ||
                             soup_message_headers_get_content_length(headers) > 0;
    if (!bodyFollows) return;
    // The server would read (and keep) the whole body before answering: the connection is taken
    // from it instead, answered here, and closed without reading on.
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                         soup_status_get_phrase(static_cast<guint>(status)) + "\r\n";
    // The handmade answer bypasses the server's own writer, so headers already set on the message
    // are carried over here.
    soup_message_headers_foreach(
        soup_server_message_get_response_headers(msg),
        [](const char* name, const char* value, gpointer out) {
            *static_cast<std::string*>(out) += std::string(name) + ": " + value + "\r\n";
        },
        &answer);
    answer += "Server: lvbridge\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // From here the stream is this function's to close and release. If there is none to take, the
    // status set above is left for the server to send.
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (stream == nullptr) return;
    OnFinished(nullptr, msg, this);  // the server forgets the message it no longer serves
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    // Errors are ignored: a client that has gone needs no answer, and the connection is closed
    // either way.
    g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    // Half closed, so the client reads the answer before the rest of its upload is refused;
    // closed for good a moment later (at most kLingering such connections wait at once).
    GSocket* socket = G_IS_SOCKET_CONNECTION(stream)
                          ? g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream))
                          : nullptr;
    // A stream that is not a plain socket connection, such as a TLS one, has no socket to half
    // close here and ends at once. So does any further connection while 64 are already waiting.
    if (socket == nullptr || m_lingering >= kLingering) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        return;
    }
    // Shuts down the sending side only; the receiving side stays open until the timer fires.
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    ++m_lingering;
    // Owns the reference to the stream until the source is destroyed.
    struct Linger {
        HttpListener* listener;
        GIOStream* stream;
    };
    // Attached to m_context below, so the timer fires on the loop thread and m_lingering needs no
    // lock.
    GSource* timer = g_timeout_source_new(kLingerMs);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Linger*>(data);
            g_io_stream_close(l->stream, nullptr, nullptr);
            --l->listener->m_lingering;
            return G_SOURCE_REMOVE;
        },
        new Linger{this, stream},
        [](gpointer data) {
            // Runs when the source is destroyed, whether or not the timer fired, so the stream and
            // the record are freed in both cases.
            auto* l = static_cast<Linger*>(data);
            g_object_unref(l->stream);
            delete l;
        });
    g_source_attach(timer, m_context);
    g_source_unref(timer);
}

// Decides by the Origin header whether a page may make this request: a listed origin or the
// server's own passes.
bool HttpListener::OriginAllowed(SoupServerMessage* msg) const {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin == nullptr) return true;  // not a browser's cross-site request
    const std::string given = Lower(origin);
    // Whole origins are compared, apart from letter case; scheme and port have to match as well,
    // and there are no wildcards.
    for (const std::string& allowed : m_settings.allowedOrigins) {
        if (given == Lower(allowed)) return true;
    }
    // The page's own origin: the scheme it was served on and the host the browser asked for.
    const char* host = soup_message_headers_get_one(headers, "Host");
    if (host == nullptr) return false;
    const std::string own = std::string(Tls() ? "https://" : "http://") + Lower(host);
    return given == own;
}

// Screens a request on its headers alone, in a fixed order: load, header size, body size, origin,
// route, then credentials. A failed check ends the screening, so password work is spent only on
// requests that passed the others.
void HttpListener::OnEarly(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                           gpointer self) {
    auto* listener = static_cast<HttpListener*>(self);
    const HttpSettings& s = listener->m_settings;
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const std::string peer = PeerOf(msg);
    const auto it = listener->m_inFlight.find(peer);
    // Uses "greater than" because the request is already counted: with a limit of 4, the fourth
    // sees 4 and passes, the fifth sees 5 and is refused.
    if ((it != listener->m_inFlight.end() && it->second > s.maxRequestsPerClient) ||
        listener->m_inFlightTotal > s.maxRequests) {
        listener->Refuse(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "busy", false);
        return;
    }
    if (HeaderBytes(headers) > s.maxHeaderBytes) {
        listener->Refuse(msg, 431, "headers-too-large", false);
        return;
    }
    if (HasRequestBody(msg)) {
        // A body of unknown length could not be bounded before it is read.
        listener->Refuse(msg, 411, "length-required", false);
        return;
    }
    // A body of exactly maxBodyBytes still passes.
    if (soup_message_headers_get_content_length(headers) > static_cast<goffset>(s.maxBodyBytes)) {
        listener->Refuse(msg, 413, "body-too-large", false);
        return;
    }
    if (!listener->OriginAllowed(msg)) {
        listener->Refuse(msg, SOUP_STATUS_FORBIDDEN, "foreign-origin", false);
        return;
    }
    const Route* route = listener->RouteFor(path != nullptr ? path : "/");
    if (route == nullptr) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    HttpAccounts::Proof proof = HttpAccounts::Proof::None;
    // Done for Optional routes too, so their handlers learn the user when there is one.
    const std::string user = listener->m_accounts->Check(msg, proof);
    g_object_set_data_full(G_OBJECT(msg), "lvbridge-user", g_strdup(user.c_str()), g_free);
    // Despite its key, this marks a login by credentials, not by cookie. Zero is stored as a null
    // pointer, which Answer reads as not set.
    g_object_set_data(G_OBJECT(msg), "lvbridge-cookie",
                      GINT_TO_POINTER(proof == HttpAccounts::Proof::Credentials ? 1 : 0));
    // On an Optional route an empty user carries on, and the handler decides.
    if (route->auth == HttpAuth::Required && user.empty()) {
        // Affects only the reason in the log; the client gets the same 401 either way.
        const bool tried = soup_message_headers_get_one(headers, "Authorization") != nullptr;
        listener->Refuse(msg, SOUP_STATUS_UNAUTHORIZED,
                         tried ? "wrong-credentials" : "no-credentials", true);
    }
}

// Copies all a handler may need out of the message, so the result can outlive it and be used on
// another thread, as asynchronous handlers may do.
HttpRequest HttpListener::RequestOf(SoupServerMessage* msg, const char* path) const {
    HttpRequest r;
    r.method = soup_server_message_get_method(msg);
    r.path = path != nullptr ? path : "/";
    GUri* uri = soup_server_message_get_uri(msg);
    const char* query = g_uri_get_query(uri);
    if (query != nullptr) r.query = query;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer out) {
            auto& map = *static_cast<std::map<std::string, std::string>*>(out);
            // Names are stored in lower case, so lookups must use lower case as well. A repeated
            // header is joined: "Accept: a" and "Accept: b" become "a, b".
            std::string& slot = map[Lower(name)];
            slot = slot.empty() ? value : slot + ", " + value;
        },
        &r.headers);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body != nullptr) {
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Cuts the copy at maxBodyBytes, a bound that holds whatever length the headers gave.
        if (data != nullptr) r.body.assign(data, std::min<gsize>(size, m_settings.maxBodyBytes));
        g_bytes_unref(bytes);
    }
    r.peerAddress = PeerOf(msg);
    // The address and port the client reached, which can be more specific than the configured
    // listening address.
    GSocketAddress* local = soup_server_message_get_local_address(msg);
    if (local != nullptr && G_IS_INET_SOCKET_ADDRESS(local)) {
        GInetAddress* inet = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local));
        gchar* text = g_inet_address_to_string(inet);
        r.localHost = text;
        g_free(text);
        r.localPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    }
    const auto* user = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), "lvbridge-user"));
    if (user != nullptr) r.authenticatedUser = user;
    return r;
}

// Writes a handler's response into the message. Both the direct and the asynchronous path end
// here, on the loop thread.
void HttpListener::Answer(SoupServerMessage* msg, const HttpResponse& response,
                          const HttpRequest& request) {
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    // Appended rather than replaced, so a handler can send the same header more than once.
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(out, name.c_str(), value.c_str());
    }
    // A browser that logged in with credentials gets a cookie, so its WebSockets and later
    // requests need none (it asked for a page: other clients never keep cookies).
    const bool proved = g_object_get_data(G_OBJECT(msg), "lvbridge-cookie") != nullptr;
    const auto accept = request.headers.find("accept");
    // A login by cookie does not count as proved here, so using a cookie does not extend its life.
    if (proved && accept != request.headers.end() &&
        accept->second.find("text/html") != std::string::npos) {
        const std::string cookie = m_accounts->NewCookie(request.authenticatedUser);
        // The value is empty when no random token could be made; the page is then served without a
        // cookie.
        if (!cookie.empty()) soup_message_headers_append(out, "Set-Cookie", cookie.c_str());
    }
    // An Optional path's handler that refuses (ONVIF without a token) gets the challenge added,
    // so that a client speaking HTTP authentication learns how to try again.
    if (response.status == SOUP_STATUS_UNAUTHORIZED &&
        soup_message_headers_get_one(out, "WWW-Authenticate") == nullptr) {
        m_accounts->Challenge(msg);
    }
    // These two replace whatever the handler set under the same names.
    soup_message_headers_replace(out, "Cache-Control", "no-store");
    soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
    // A response with neither type nor body gets only its status and headers. The body is copied
    // because the response object may be gone before the server sends it.
    if (!response.contentType.empty() || !response.body.empty()) {
        soup_server_message_set_response(
            msg,
            response.contentType.empty() ? "application/octet-stream"
                                         : response.contentType.c_str(),
            SOUP_MEMORY_COPY, response.body.data(), response.body.size());
    }
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
}

// Runs after the body has arrived, for requests that OnEarly gave no status. A direct handler is
// answered before this returns; an asynchronous one leaves the message paused.
void HttpListener::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                             gpointer self) {
    auto* listener = static_cast<HttpListener*>(self);
    const Route* route = listener->RouteFor(path != nullptr ? path : "/");
    // A plain request to a WebSocket path has no handler to serve it.
    if (route == nullptr || route->webSocket) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    const HttpRequest request = listener->RequestOf(msg, path);
    if (route->handler) {
        HttpResponse response;
        route->handler(request, response);
        listener->Answer(msg, response, request);
        return;
    }
    // Paused before the handler is called, because the handler may call back before it returns,
    // and the unpause has to come after the pause.
    soup_server_message_pause(msg);
    // Keeps the message alive until the answer is delivered; the job's cleanup drops this
    // reference.
    g_object_ref(msg);
    // Shared by all copies of the callback, so only the first call answers, even when two threads
    // call at once.
    auto once = std::make_shared<std::atomic<bool>>(false);
    GMainContext* context = listener->m_context;
    // The callback holds its own reference, so the context still exists when a late call hands its
    // answer over.
    g_main_context_ref(context);
    auto contextOwner = std::shared_ptr<GMainContext>(context, &g_main_context_unref);
    route->asyncHandler(request,
                        [listener, msg, once, request, contextOwner](HttpResponse response) {
                            if (once->exchange(true)) return;
                            struct Job {
                                HttpListener* listener;
                                SoupServerMessage* msg;
                                HttpResponse response;
                                HttpRequest request;
                            };
                            // Brings the answer to the loop thread, since the message may be
                            // touched only there. A call from that thread itself runs at once;
                            // from another it is queued.
                            g_main_context_invoke_full(
                                contextOwner.get(), G_PRIORITY_DEFAULT,
                                [](gpointer data) -> gboolean {
                                    auto* job = static_cast<Job*>(data);
                                    job->listener->Answer(job->msg, job->response, job->request);
                                    // Only after Answer has filled the message, as the server may
                                    // start sending from here on.
                                    soup_server_message_unpause(job->msg);
                                    return G_SOURCE_REMOVE;
                                },
                                new Job{listener, msg, std::move(response), request},
                                [](gpointer data) {
                                    // Runs after the job or when it is dropped undone, so the
                                    // message reference is released in both cases.
                                    auto* job = static_cast<Job*>(data);
                                    g_object_unref(job->msg);
                                    delete job;
                                });
                        });
}

// Called once the handshake is complete, so a refusal is a WebSocket close and no longer an HTTP
// status.
void HttpListener::OnWebSocket(SoupServer*, SoupServerMessage* msg, const char* path,
                               SoupWebsocketConnection* connection, gpointer self) {
    auto* listener = static_cast<HttpListener*>(self);
    const Route* route = listener->RouteFor(path != nullptr ? path : "/");
    // libsoup also hands over paths below a registered one, while RouteFor wants the whole path:
    // "/ws/x" on a route "/ws" is closed here.
    if (route == nullptr || !route->webSocket) {
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
        return;
    }
    // The connection is only lent: a handler that keeps it beyond this call has to take its own
    // reference.
    route->webSocket(listener->RequestOf(msg, path), connection);
}

}  // namespace lvbridge
