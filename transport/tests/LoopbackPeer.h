#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/SocketHandle.h"

namespace transport_test {

// The far end of a test connection: a listening socket on 127.0.0.1 with a port of the
// kernel's choosing, and the one connection it accepted. Blocking calls with time-outs.
class LoopbackPeer {
public:
    // receiveBuffer > 0 shrinks the receive buffer of accepted connections (a slow link).
    explicit LoopbackPeer(int backlog = 8, int receiveBuffer = 0);

    uint16_t Port() const { return m_port; }
    // Accepts the next connection, replacing the current one. False after timeoutMs.
    bool Accept(int timeoutMs = 3000);
    int Connection() const { return m_conn.Get(); }
    // The client's port as seen from here.
    uint16_t RemotePort() const;
    bool Write(const std::string& bytes);
    // Reads until n bytes came, the peer closed, or timeoutMs passed; answers what it got.
    std::string Read(size_t n, int timeoutMs = 5000);
    void CloseConnection() { m_conn.Close(); }

private:
    transport::SocketHandle m_listen;
    transport::SocketHandle m_conn;
    uint16_t m_port = 0;
};

// A loopback port that is bound but not listening: connecting to it is refused.
class DeadPort {
public:
    DeadPort();
    uint16_t Port() const { return m_port; }

private:
    transport::SocketHandle m_socket;
    uint16_t m_port = 0;
};

// A port number free at the moment of the call.
uint16_t FreePort();

}  // namespace transport_test
