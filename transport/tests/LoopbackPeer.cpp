/*
 * Provides the far end of loopback connections for the client tests, with plain blocking sockets.
 * A peer binds to a port picked by the kernel, listens, and later accepts one connection that
 * Write and Read then use. Waits go through poll with a time-out, so a test whose data never comes
 * fails instead of hanging.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace transport_test {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

uint16_t BindLoopback(int fd) {
    // Port 0 asks the kernel for a free port; getsockname then overwrites addr with the real one,
    // which is returned in host byte order.
    sockaddr_in addr = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind 127.0.0.1:0 failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd pfd{fd, events, 0};
    // A hang-up or socket error also makes poll answer above zero, so a closed connection counts
    // as ready and the recv that follows reports the end. A time-out (0) and a failed poll (-1)
    // both give false.
    return ::poll(&pfd, 1, timeoutMs) > 0;
}

}  // namespace

LoopbackPeer::LoopbackPeer(int backlog, int receiveBuffer) {
    m_listen.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0) {
        // Set before listen so that accepted sockets inherit it and the window stays small.
        ::setsockopt(m_listen.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    m_port = BindLoopback(m_listen.Get());
    if (::listen(m_listen.Get(), backlog) != 0) throw std::runtime_error("listen failed");
}

bool LoopbackPeer::Accept(int timeoutMs) {
    if (!WaitFor(m_listen.Get(), POLLIN, timeoutMs)) return false;
    const int fd = ::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    m_conn.Reset(fd);
    return true;
}

uint16_t LoopbackPeer::RemotePort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Answers 0 when there is no connected socket to ask.
    if (::getpeername(m_conn.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool LoopbackPeer::Write(const std::string& bytes) {
    size_t done = 0;
    // One send may take just part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns
    // a write to a closed connection into a false result instead of a SIGPIPE that would end the
    // test process.
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(m_conn.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string LoopbackPeer::Read(size_t n, int timeoutMs) {
    std::string out;
    // One deadline covers the whole call, so a sender that trickles bytes cannot extend the wait
    // with each piece.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !WaitFor(m_conn.Get(), POLLIN, static_cast<int>(left))) break;
        // Never asks for more than is still missing, so bytes beyond n stay in the socket for the
        // next Read.
        const size_t want = std::min(sizeof chunk, n - out.size());
        const ssize_t got = ::recv(m_conn.Get(), chunk, want, 0);
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

DeadPort::DeadPort() {
    m_socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    m_port = BindLoopback(m_socket.Get());
}

uint16_t FreePort() {
    transport::SocketHandle probe;
    probe.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return BindLoopback(probe.Get());
}

}  // namespace transport_test
