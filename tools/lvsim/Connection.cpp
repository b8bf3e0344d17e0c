/*
 * Buffers both directions of one non-blocking socket. Received bytes collect in m_in, from which
 * NextPacket cuts whole packets by moving m_inStart; bytes to send wait in m_out, with m_outStart
 * marking how far Flush has got. After each read the caller should take packets until none is
 * left, because a full input buffer stops further reading.
 */
#include "tools/lvsim/Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lvsim {
namespace {

// At most one whole request and the start of the next are held.
constexpr size_t kMaxInput = kHeaderSize + Connection::kMaxRequestBody + 65536;

}  // namespace

// The descriptor must already be non-blocking, or the loop in ReadAvailable would wait in recv.
Connection::Connection(int fd, std::string peer) : m_fd(fd), m_peer(std::move(peer)) {
    m_in.reserve(4096);
}

Connection::~Connection() {
    if (m_fd >= 0) ::close(m_fd);
}

Connection::ReadResult Connection::ReadAvailable() {
    // Dropping the consumed bytes moves the rest, which is why earlier body pointers end here.
    if (m_inStart > 0) {
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<ptrdiff_t>(m_inStart));
        m_inStart = 0;
    }
    for (;;) {
        if (m_in.size() >= kMaxInput) return ReadResult::Ok;  // NextPacket reports the overlong one
        uint8_t chunk[16384];
        const size_t room = std::min(sizeof chunk, kMaxInput - m_in.size());
        const ssize_t n = ::recv(m_fd, chunk, room, 0);
        if (n > 0) {
            m_in.insert(m_in.end(), chunk, chunk + n);
            continue;
        }
        // Packets received before the close are still in m_in and can be taken.
        if (n == 0) return ReadResult::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Ok;
        return ReadResult::Error;
    }
}

Connection::PacketResult Connection::NextPacket(WireHeader& header, const uint8_t*& body) {
    const size_t held = m_in.size() - m_inStart;
    if (held < kHeaderSize) return PacketResult::None;
    header = ReadHeader(m_in.data() + m_inStart);
    // Nothing is consumed here, so a further call reports TooLong again.
    if (header.bodyLength > kMaxRequestBody) return PacketResult::TooLong;
    if (held - kHeaderSize < header.bodyLength) return PacketResult::None;
    body = m_in.data() + m_inStart + kHeaderSize;
    m_inStart += kHeaderSize + header.bodyLength;
    return PacketResult::Packet;
}

bool Connection::Flush() {
    while (m_outStart < m_out.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
        const ssize_t n =
            ::send(m_fd, m_out.data() + m_outStart, m_out.size() - m_outStart, MSG_NOSIGNAL);
        if (n > 0) {
            m_outStart += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    // After 3000 of 5000 bytes are sent, only m_outStart moves; the sent part is erased once it
    // exceeds 1 MiB.
    if (m_outStart == m_out.size()) {
        m_out.clear();  // keeps the capacity: no allocation in steady streaming
        m_outStart = 0;
    } else if (m_outStart > (1u << 20)) {
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<ptrdiff_t>(m_outStart));
        m_outStart = 0;
    }
    return true;
}

}  // namespace lvsim
