/*
 * Serves a JSON report over a minimal HTTP/1.0 endpoint and holds the client that fetches it.
 * Start binds the listener and hooks OnRun to it; GIO then calls OnRun on a worker thread for each
 * connection, which reads until ParseStatusRequest reaches a verdict, sends one reply and returns.
 * FetchStatus is the other end: it sends a fixed request, reads until the connection closes and
 * strips the head. The two depend on each other's wording, since the client accepts only an answer
 * that begins as Reply writes it.
 */
#include "StatusEndpoint.h"

#include <cstring>

#include "StatusRequest.h"

namespace lvbridge {

namespace {

// Content-Length is the body's size in bytes. The result of the write is not looked at: a client
// that has gone away just misses its answer. FetchStatus looks for "HTTP/1.0 200" at the start, so
// the version text cannot change here alone.
void Reply(GOutputStream* out, const char* status, const std::string& body) {
    std::string response =
        std::string("HTTP/1.0 ") + status +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
}

}  // namespace

// The report function is called on worker threads, up to four at once, so it must stand concurrent
// calls.
StatusEndpoint::StatusEndpoint(std::function<std::string()> report) : m_report(std::move(report)) {}

// The service is null when Start was never called. Stopping only ends the accepting of
// connections; the listening socket is closed by the separate call.
StatusEndpoint::~StatusEndpoint() {
    if (m_service != nullptr) {
        g_socket_service_stop(m_service);
        g_socket_listener_close(G_SOCKET_LISTENER(m_service));
        g_object_unref(m_service);
    }
}

bool StatusEndpoint::Start(const std::string& address, int port, std::string& error) {
    // At most four requests are served at a time. The service is stored before anything can fail,
    // so after a failed Start the destructor still releases it.
    m_service = g_threaded_socket_service_new(4);
    GInetAddress* inet = g_inet_address_new_from_string(address.c_str());
    if (inet == nullptr) {
        error = "not an address: " + address;
        return false;
    }
    GSocketAddress* socketAddress = g_inet_socket_address_new(inet, static_cast<guint16>(port));
    g_object_unref(inet);
    GSocketAddress* bound = nullptr;
    GError* gerror = nullptr;
    const gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), socketAddress,
                                                      G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                                      nullptr, &bound, &gerror);
    g_object_unref(socketAddress);
    if (!ok) {
        error = gerror != nullptr ? gerror->message : "cannot listen";
        if (gerror != nullptr) g_error_free(gerror);
        return false;
    }
    // The bound address, not the requested one, tells the port: with port 0 the system has picked
    // it, and Port() must return the real number.
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_signal_connect(m_service, "run", G_CALLBACK(&StatusEndpoint::OnRun), this);
    g_socket_service_start(m_service);
    return true;
}

gboolean StatusEndpoint::OnRun(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                               gpointer user) {
    auto* self = static_cast<StatusEndpoint*>(user);
    // Applies to reads and writes alike, so a silent client holds one of the few workers for about
    // five seconds per wait rather than indefinitely.
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[1024];
    StatusRequest asked = StatusRequest::Incomplete;
    while (asked == StatusRequest::Incomplete) {
        // End of input, an error and a time-out all give n <= 0 and are passed on as the end.
        // ParseStatusRequest then has to decide, which guarantees that the loop finishes.
        const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        if (n > 0) request.append(buffer, static_cast<size_t>(n));
        asked = ParseStatusRequest(request, n <= 0);
    }
    if (asked == StatusRequest::Status) {
        Reply(out, "200 OK", self->m_report());
    } else {
        Reply(out, "404 Not Found", "{\"error\":\"GET /status only\"}\n");
    }
    // TRUE marks the connection as handled and stops further handlers of the signal.
    return TRUE;
}

bool FetchStatus(const std::string& address, int port, std::string& body, std::string& error) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 5);
    g_socket_client_set_enable_proxy(client, FALSE);  // a loopback address: never a proxy
    GError* gerror = nullptr;
    GSocketConnection* connection = g_socket_client_connect_to_host(
        client, address.c_str(), static_cast<guint16>(port), nullptr, &gerror);
    g_object_unref(client);
    if (connection == nullptr) {
        error = gerror != nullptr ? gerror->message : "cannot connect";
        if (gerror != nullptr) g_error_free(gerror);
        return false;
    }
    const char request[] = "GET /status HTTP/1.0\r\n\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string response;
    if (g_output_stream_write_all(out, request, std::strlen(request), nullptr, nullptr, nullptr)) {
        char buffer[4096];
        gssize n;
        // The server closes after its answer, so reading to the end yields the whole response
        // without parsing Content-Length. The size limit stops a peer that keeps sending; a read
        // error ends the loop like a normal close, and the checks below judge what has arrived.
        while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0 &&
               response.size() < 16 * 1024 * 1024) {
            response.append(buffer, static_cast<size_t>(n));
        }
    }
    g_object_unref(connection);
    const size_t end = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.0 200", 0) != 0 || end == std::string::npos) {
        error = "no status answer";
        return false;
    }
    // Skips the four bytes of the blank line that ends the head.
    body = response.substr(end + 4);
    return true;
}

}  // namespace lvbridge
