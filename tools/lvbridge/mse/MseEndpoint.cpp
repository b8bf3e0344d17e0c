/*
 * Registers one WebSocket path per stream and keeps an MseSession for each socket accepted there.
 * Open runs on the listener's thread, takes a ticket, starts the session and files it under its
 * socket; the socket's "closed" signal leads to OnClosed, which takes it out again. The map is
 * guarded by m_mutex, but sessions are destroyed outside that lock, because their destructor waits
 * for two threads.
 */
#include "mse/MseEndpoint.h"

#include <libsoup/soup.h>

#include "BridgeLog.h"

namespace lvbridge {

MseEndpoint::MseEndpoint(HttpListener& http,
                         const std::vector<std::unique_ptr<DeviceStream>>& streams,
                         const std::vector<std::unique_ptr<TranscodedStream>>& transcoded)
    : m_http(http) {
    for (const auto& s : streams) {
        DeviceStream* stream = s.get();
        http.AddWebSocketHandler(
            "/mse" + stream->Path(),
            [this, stream](const HttpRequest& request, SoupWebsocketConnection* socket) {
                // The codec is read at each request, not at registration, when it may still be
                // unknown. The lambda holds plain pointers, so the endpoint and the stream must
                // outlive the listener's use of it.
                Open(*stream, stream->Counters().codec, request, socket);
            });
    }
    for (const auto& t : transcoded) {
        TranscodedStream* stream = t.get();
        http.AddWebSocketHandler(
            "/mse" + stream->Path(),
            [this, stream](const HttpRequest& request, SoupWebsocketConnection* socket) {
                Open(*stream, VideoCodec::H264, request, socket);
            });
    }
}

MseEndpoint::~MseEndpoint() { Stop(); }

void MseEndpoint::Stop() {
    std::map<SoupWebsocketConnection*, std::unique_ptr<MseSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        sessions.swap(m_sessions);
    }
    // Disconnect while the sessions still exist: each holds a reference to its socket, and without
    // it the pointer used as key could be dangling.
    for (auto& [socket, session] : sessions) g_signal_handlers_disconnect_by_data(socket, this);
    sessions.clear();
}

int MseEndpoint::SessionsOf(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    for (const auto& [socket, s] : m_sessions) {
        // Compares the stream's own path, without the "/mse" in front.
        if (s->Source().Path() == path) ++n;
    }
    return n;
}

void MseEndpoint::Open(ConsumerSource& stream, VideoCodec codec, const HttpRequest& request,
                       SoupWebsocketConnection* socket) {
    // An Unknown codec passes here; MseSession::OnVideo later drops frames that are not H.264.
    if (codec == VideoCodec::H265 || codec == VideoCodec::Mpeg4) {
        // The browser's media source takes H.264 only; the close says so to the page.
        soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA,
                                        codec == VideoCodec::H265
                                            ? "H.265 cannot be played from a media source"
                                            : "MPEG-4 part 2 cannot be played from a media source");
        return;
    }
    SessionLimits::Ticket ticket = m_http.Sessions().Acquire(request.peerAddress);
    if (!ticket) {
        BridgeLog("mse refused peer=%s path=%s reason=too-many-sessions",
                  request.peerAddress.c_str(), stream.Path().c_str());
        soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                        "too many sessions");
        return;
    }
    // The session owns the ticket from here on, so a failed Start gives the place back when the
    // session goes out of scope.
    auto session =
        std::make_unique<MseSession>(stream, socket, m_http.Context(), std::move(ticket));
    std::string error;
    if (!session->Start(error)) {
        BridgeLog("mse refused peer=%s path=%s reason=%s", request.peerAddress.c_str(),
                  stream.Path().c_str(), error.c_str());
        soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, nullptr);
        return;
    }
    // Connecting after Start misses no close from the session itself, since its close jobs run on
    // this same thread and must wait until Open returns.
    g_signal_connect(socket, "closed", G_CALLBACK(&MseEndpoint::OnClosed), this);
    BridgeLog("mse session peer=%s path=%s user=%s", request.peerAddress.c_str(),
              stream.Path().c_str(), request.authenticatedUser.c_str());
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sessions[socket] = std::move(session);
}

// The listener's thread: the browser left (or the session closed it).
void MseEndpoint::OnClosed(SoupWebsocketConnection* socket, gpointer self) {
    auto* endpoint = static_cast<MseEndpoint*>(self);
    std::unique_ptr<MseSession> ended;
    {
        std::lock_guard<std::mutex> guard(endpoint->m_mutex);
        const auto it = endpoint->m_sessions.find(socket);
        // Stop may have taken the session already, and then it is the one to end it.
        if (it == endpoint->m_sessions.end()) return;
        ended = std::move(it->second);
        endpoint->m_sessions.erase(it);
    }
    g_signal_handlers_disconnect_by_data(socket, self);
    BridgeLog("mse session ended path=%s frames=%llu", ended->Source().Path().c_str(),
              static_cast<unsigned long long>(ended->FramesMuxed()));
}

}  // namespace lvbridge
