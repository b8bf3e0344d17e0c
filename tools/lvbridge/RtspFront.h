#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "PeerTable.h"
#include "RequestFramer.h"

namespace lvbridge {

struct FrontSettings {
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address or a host name
    int port = 8554;                    // 0 picks a free one
    RequestLimits limits;
    PeerRules peers;
    size_t maxClients = 256;  // connections at once, of every address
    // A request must be whole this long after its first byte; before authentication, a client
    // must also send its next request within it (after the connect or the last answer).
    std::chrono::seconds requestTimeout{5};
    // An authenticated client that sends nothing for this long is closed (clients playing
    // over UDP send a keep-alive well within the server's session time-out of 60 s).
    std::chrono::seconds idleTimeout{120};
};

// The RTSP port as strangers reach it: accepts each connection, checks every request it
// sends against the limits before the server library sees a byte of it, and hands the server
// a connection of its own that carries only whole, checked requests (and the server's answers
// back). Closes what is too large, too slow or idle, keeps each address to its share of
// connections and makes one that keeps failing to authenticate wait. One thread.
class RtspFront {
public:
    // Called on the front's thread with the server's end of a new connection (it owns fd) and
    // the client's address and port.
    using Handoff = std::function<void(int fd, const std::string& ip, uint16_t port)>;

    RtspFront(const FrontSettings& settings, Handoff handoff);
    ~RtspFront();
    RtspFront(const RtspFront&) = delete;
    RtspFront& operator=(const RtspFront&) = delete;

    bool Start(std::string& error);
    int Port() const { return m_port; }
    // Closes every connection (the server sees each end) and ends the thread.
    void Stop();

private:
    void Run();

    FrontSettings m_settings;
    Handoff m_handoff;
    int m_listener = -1;
    int m_inner = -1;  // loopback listener the server's ends come from
    int m_wake = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace lvbridge
