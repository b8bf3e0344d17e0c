#include "transport/TPTCPClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "CNullMutex.h"
#include "TransportResult.h"
#include "platform/DebugConsole.h"

namespace transport {

namespace {

// EINTR and EAGAIN mean "nothing yet", never a failure of the connection.
bool NothingYet(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// A send that did not go out for one of these may go out later; any other error ends the link.
bool SendMayRecover(int error) { return NothingYet(error) || error == ENOBUFS || error == ENOMEM; }

timespec Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    timespec ts{};
    if (left <= std::chrono::steady_clock::duration::zero()) return ts;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

}  // namespace

TPTCPClient::TPTCPClient(TransportOwner* owner, uint32_t connectionId, CNewMutex* lock)
    : ITPObject(owner, connectionId, lock != nullptr ? lock : new CNullMutex) {}

TPTCPClient::~TPTCPClient() { Close(); }

int32_t TPTCPClient::ConnectFrom(const char* localAddress, uint16_t localPort,
                                 const char* remoteAddress, uint16_t remotePort) {
    MutexGuard guard(*m_pLock);
    in_addr local{};
    if (localAddress != nullptr && *localAddress != '\0' &&
        inet_pton(AF_INET, localAddress, &local) != 1) {
        // An address that cannot be read cannot be bound either.
        platform::DebugTrace("bind local address error\n");
        return kLocalBindFailed;
    }
    m_nLocalAddr = local.s_addr;
    m_nLocalPort = htons(localPort);
    return Connect(remoteAddress, remotePort);
}

int32_t TPTCPClient::Connect(const char* address, uint16_t port) {
    MutexGuard guard(*m_pLock);
    in_addr remote{};
    if (address == nullptr || inet_pton(AF_INET, address, &remote) != 1) return kGeneralFailure;
    m_nRemoteAddr = remote.s_addr;
    m_nRemotePort = htons(port);

    if (!m_socket.Valid()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return kNonBlockingFailed;
        m_socket.Reset(fd);
        if (m_nLocalPort != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = m_nLocalAddr;
            local.sin_port = m_nLocalPort;
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                platform::DebugTrace("bind local address error\n");
                Close();
                return kLocalBindFailed;
            }
        }
    }
    const int fd = m_socket.Get();
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        // A blocking socket would stall every later poll: do not keep it.
        Close();
        return kNonBlockingFailed;
    }
    ApplySocketOptions(fd);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = m_nRemoteAddr;
    peer.sin_port = m_nRemotePort;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ||
        errno == EISCONN) {
        return fd;
    }
    if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR) {
        Close();
        return kGeneralFailure;
    }
    if (!WaitUntilWritable(fd)) {
        Close();
        return kGeneralFailure;
    }
    int pending = -1;  // a failed query counts as an error
    socklen_t size = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
        Close();
        return kGeneralFailure;
    }
    return fd;
}

void TPTCPClient::ApplySocketOptions(int fd) {
    // Buffer sizes are a wish; the kernel may round them, and a refusal is harmless. A size
    // above the system's limit is capped there: then the privileged option is tried, which
    // only a process allowed to administer the network may use.
    const auto setBuffer = [fd](int option, int forced, int32_t wanted) {
        if (wanted <= 0) return;
        ::setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof wanted);
        int granted = 0;
        socklen_t size = sizeof granted;
        // The kernel reports twice the size it was given (the other half is its bookkeeping).
        if (::getsockopt(fd, SOL_SOCKET, option, &granted, &size) == 0 && granted / 2 < wanted) {
            ::setsockopt(fd, SOL_SOCKET, forced, &wanted, sizeof wanted);
        }
    };
    setBuffer(SO_RCVBUF, SO_RCVBUFFORCE, m_nSocketRecvBufSize);
    setBuffer(SO_SNDBUF, SO_SNDBUFFORCE, m_nSocketSendBufSize);
    if (m_nKeepAliveIdle > 0 && m_nKeepAliveInterval > 0 && m_nKeepAliveProbes > 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &m_nKeepAliveIdle, sizeof m_nKeepAliveIdle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &m_nKeepAliveInterval,
                     sizeof m_nKeepAliveInterval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &m_nKeepAliveProbes, sizeof m_nKeepAliveProbes);
        // Keep-alive probes go out only on an idle link; data that the peer never acknowledges
        // ends the connection after the same time.
        const unsigned timeoutMs =
            static_cast<unsigned>(m_nKeepAliveIdle + m_nKeepAliveInterval * m_nKeepAliveProbes) *
            1000u;
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
    }
}

bool TPTCPClient::WaitUntilWritable(int fd) {
    const timespec timeout = PollTimeout();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout.tv_sec) +
                          std::chrono::nanoseconds(timeout.tv_nsec);
    for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        timespec left = Remaining(deadline);
        const int rc = ::ppoll(&pfd, 1, &left, nullptr);
        if (rc < 0 && errno == EINTR) continue;  // a signal is not the end of the wait
        if (rc <= 0) return false;
        return (pfd.revents & POLLOUT) != 0 && (pfd.revents & POLLNVAL) == 0;
    }
}

int32_t TPTCPClient::QueueSend(uint32_t tag, const void* data, uint32_t length) {
    MutexGuard guard(*m_pLock);
    // Without a socket the block could never leave; queueing it would only pile up.
    if (!m_socket.Valid() || (data == nullptr && length > 0)) return kGeneralFailure;
    if (m_nQueueLimit != 0 && m_sendQueue.Size() >= m_nQueueLimit) return kGeneralFailure;
    DataRow* row = m_pool.Take();
    if (row == nullptr) return kGeneralFailure;
    row->AddRef();
    m_nSendId = static_cast<uint16_t>(m_nSendId + 1);
    row->tag = tag;
    row->cursor = static_cast<const uint8_t*>(data);
    row->remaining = length;
    row->socket = m_socket.Get();
    row->sendId = m_nSendId;
    m_sendQueue.PushBack(row);
    return m_nSendId;
}

int32_t TPTCPClient::Close() {
    MutexGuard guard(*m_pLock);
    ++m_nCloseCount;
    const int32_t rc = m_socket.Close();
    ReleaseQueuedBlocks();
    return rc;
}

int32_t TPTCPClient::RawSend(uint32_t, const void* data, uint32_t length) {
    MutexGuard guard(*m_pLock);
    if (!m_socket.Valid()) {
        platform::DebugTrace("socket invalid\n");
        return kGeneralFailure;
    }
    if (data == nullptr || length == 0) return 0;
    const size_t size = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : length;
    for (;;) {
        const ssize_t sent = ::send(m_socket.Get(), data, size, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<int32_t>(sent);
        if (errno != EINTR) return kGeneralFailure;
    }
}

int32_t TPTCPClient::Poll() {
    MutexGuard guard(*m_pLock);
    if (!m_socket.Valid()) return kGeneralFailure;
    const int fd = m_socket.Get();
    pollfd pfd{fd, static_cast<short>(POLLIN | (m_sendQueue.Empty() ? 0 : POLLOUT)), 0};
    const timespec timeout = PollTimeout();
    const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) return 1;
    if (ready < 0 || (ready > 0 && (pfd.revents & POLLNVAL) != 0)) {
        platform::DebugTrace("client select error\n");
        return kGeneralFailure;
    }
    if (ready == 0) return 1;
    return Serve(guard, pfd.revents, 1, nullptr);
}

int32_t TPTCPClient::OnReady(short revents, uint32_t maxReceives, bool* more) {
    MutexGuard guard(*m_pLock);
    if (more != nullptr) *more = false;
    if (!m_socket.Valid()) return kGeneralFailure;
    if ((revents & POLLNVAL) != 0) {
        platform::DebugTrace("client select error\n");
        return kGeneralFailure;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR | POLLOUT)) == 0) return 1;
    return Serve(guard, revents, maxReceives, more);
}

bool TPTCPClient::HasQueuedBlocks() const {
    MutexGuard guard(*m_pLock);
    return !m_sendQueue.Empty();
}

int32_t TPTCPClient::Serve(MutexGuard& guard, short revents, uint32_t maxReceives, bool* more) {
    const int fd = m_socket.Get();
    const uint64_t generation = m_nCloseCount;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const size_t room = static_cast<size_t>(m_nRecvBufSize);
        for (uint32_t n = 0;; ++n) {
            if (n == maxReceives) {
                if (more != nullptr) *more = true;
                break;
            }
            const ssize_t got = ::recv(fd, m_pRecvBuf.get(), room, 0);
            if (got > 0) {
                m_pOwner->on_data(m_nConnectionId, fd, m_pRecvBuf.get(), static_cast<int32_t>(got));
                if (m_nCloseCount != generation) return 0;  // the owner closed it meanwhile
                // A short read took everything there was; the next bytes make the socket
                // readable again, so no receive is spent on learning that it is empty.
                if (static_cast<size_t>(got) < room) break;
                continue;
            }
            if (got < 0 && NothingYet(errno)) {
                if (errno == EINTR) continue;
                break;
            }
            NoteDisconnect(got < 0 ? errno : 0, false);
            Disconnected(guard, fd, generation);
            return 0;
        }
    }
    if ((revents & POLLOUT) != 0 && !SendQueuedBlocks(generation)) {
        Disconnected(guard, fd, generation);
    }
    return 0;
}

void TPTCPClient::NoteDisconnect(int error, bool send) {
    m_lastDisconnect = DisconnectCause{};
    m_lastDisconnect.error = error;
    m_lastDisconnect.send = send;
}

TPTCPClient::DisconnectCause TPTCPClient::LastDisconnect() const {
    MutexGuard guard(*m_pLock);
    return m_lastDisconnect;
}

void TPTCPClient::Disconnected(MutexGuard& guard, int fd, uint64_t generation) {
    if (m_nCloseCount != generation) return;  // the owner closed it already
    // The owner may take other locks here; it must not find this one held.
    guard.Unlock();
    m_pOwner->on_disconnect(m_nConnectionId, fd);
    guard.Lock();
    if (m_nCloseCount == generation) Close();
}

bool TPTCPClient::SendQueuedBlocks(uint64_t generation) {
    // Only the blocks queued when the step began: a callback that queues more waits for the next
    // pass.
    for (size_t n = m_sendQueue.Size(); n > 0; --n) {
        DataRow* row = m_sendQueue.Front();
        if (row == nullptr) return true;
        const int32_t sent = RawSend(row->tag, row->cursor, row->remaining);
        if (sent < 0) {
            const int error = errno;
            if (SendMayRecover(error)) return true;  // would block: retry later
            NoteDisconnect(error, true);
            return false;
        }
        if (sent == 0 && row->remaining > 0) return true;
        if (static_cast<uint32_t>(sent) == row->remaining) {
            // Out of the queue before the report, so a Close inside on_sent cannot release it
            // twice.
            m_sendQueue.PopFront();
            m_pOwner->on_sent(m_nConnectionId, row->tag, row->sendId, 0);
            row->Release();
            if (m_nCloseCount != generation) return true;
            continue;
        }
        const int32_t answer = m_pOwner->on_sent(m_nConnectionId, row->tag, row->sendId, sent);
        if (m_nCloseCount != generation) return true;  // closed by the owner: the block is gone
        if (answer == 1) {
            ReleaseQueuedBlocks();
        } else {
            row->cursor += sent;
            row->remaining -= static_cast<uint32_t>(sent);
        }
        return true;
    }
    return true;
}

void TPTCPClient::SetQueueLimit(uint32_t count) {
    MutexGuard guard(*m_pLock);
    m_nQueueLimit = count;
}

}  // namespace transport
