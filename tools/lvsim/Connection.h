#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lvsim/WireHeader.h"

namespace lvsim {

// One accepted TCP connection, non-blocking: cuts received bytes into packets and keeps what is
// still to be sent. Owns the socket. Used by the server's poll loop only.
class Connection {
public:
    // Requests are small JSON texts; a longer body means the peer is not speaking the protocol.
    static constexpr uint32_t kMaxRequestBody = 16384;

    Connection(int fd, std::string peer);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return m_fd; }
    const std::string& Peer() const { return m_peer; }

    enum class ReadResult { Ok, Closed, Error };
    // Reads everything the socket holds now.
    ReadResult ReadAvailable();

    enum class PacketResult { None, Packet, TooLong };
    // The next whole received packet; `body` stays valid until the next call or read.
    PacketResult NextPacket(WireHeader& header, const uint8_t*& body);

    // Bytes to send; append to it, then Flush.
    std::vector<uint8_t>& Out() { return m_out; }
    // Sends as much as the socket takes. False on a socket error.
    bool Flush();
    size_t Backlog() const { return m_out.size() - m_outStart; }

private:
    int m_fd;
    std::string m_peer;
    std::vector<uint8_t> m_in;
    size_t m_inStart = 0;
    std::vector<uint8_t> m_out;
    size_t m_outStart = 0;
};

}  // namespace lvsim
