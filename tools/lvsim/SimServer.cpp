/*
 * Runs the simulated device on one thread: a turn of the loop polls the stop descriptor, the
 * listening socket and the clients, serves requests, sends due answers, lets the streams produce
 * and then flushes. Clients and sessions sit in two maps that refer to each other by number, so a
 * lookup fails cleanly once an entry has gone. Closing a client just marks it, and its entry is
 * erased at the end of the turn, which lets code close clients while walking the map. Listen must
 * succeed before Run, which polls the socket it opened.
 */
#include "tools/lvsim/SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <random>

#include "tools/lvsim/EventLog.h"

namespace lvsim {
namespace {

// The steady clock does not jump when the system time is set, so due times and time-outs stay
// right. Just the difference between two values has a meaning.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* RoleName(int role) {
    // Indexed by the numeric value of Role, so the order here must follow that enum.
    static const char* const kNames[] = {"fresh", "login", "live"};
    return kNames[role];
}

}  // namespace

SimServer::SimServer(const SimOptions& options, Accounts accounts,
                     std::shared_ptr<const ReplayFile> replay)
    : m_options(options), m_accounts(std::move(accounts)), m_replay(std::move(replay)) {
    // A fixed start makes ids repeatable: with sessionId 5 the first login gets 5 and the next 6.
    // Otherwise the count starts at a random value.
    if (m_options.fixedSessionId) {
        m_nextSession = m_options.sessionId;
    } else {
        std::random_device random;
        m_nextSession = random();
    }
}

SimServer::~SimServer() {
    m_clients.clear();
    if (m_listenFd >= 0) ::close(m_listenFd);
}

bool SimServer::Listen(std::string& error) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_options.listenPort);
    // Takes a numeric IPv4 address; a host name is not resolved and ends here.
    if (inet_pton(AF_INET, m_options.listenAddress.c_str(), &addr.sin_addr) != 1) {
        error = "bad listen address";
        return false;
    }
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 64) != 0) {
        error = m_options.listenAddress + ":" + std::to_string(m_options.listenPort) + ": " +
                std::strerror(errno);
        return false;
    }
    // With listenPort 0 the system picks a free port, so the bound address is read back to let
    // Port() give the real one.
    socklen_t length = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
    return true;
}

uint32_t SimServer::NewSessionId() {
    // Never 0 (the login request's value) and never one still in use.
    while (m_nextSession == 0 || m_sessions.count(m_nextSession) != 0) ++m_nextSession;
    // The counter may wrap: after 0xFFFFFFFF it stands at 0, and the loop above moves the next id
    // on to 1.
    return m_nextSession++;
}

// A client marked closing counts as gone although Reap has not erased it yet. The pointer stays
// good until then, since map entries do not move.
SimServer::Client* SimServer::FindClient(unsigned id) {
    const auto it = m_clients.find(id);
    return it == m_clients.end() || it->second.closing ? nullptr : &it->second;
}

void SimServer::Accept(int64_t nowMs) {
    (void)nowMs;
    // Takes connections until none is waiting, so a burst of them is served in one turn.
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN, or a transient error such as a reset before accept
        }
        char host[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        const std::string name = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
        // A refused connection uses up an id too, which keeps client numbers in the log unique.
        const unsigned id = m_nextClient++;
        if (static_cast<int>(m_clients.size()) >= m_options.maxClients) {
            ::close(fd);
            LogEvent(id, "refused peer=%s reason=too-many-clients", name.c_str());
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Client& c = m_clients[id];
        c.id = id;
        c.conn = std::make_unique<Connection>(fd, name);
        LogEvent(id, "connect peer=%s", name.c_str());
    }
}

void SimServer::ServeInput(Client& c, int64_t nowMs) {
    const Connection::ReadResult read = c.conn->ReadAvailable();
    WireHeader h;
    const uint8_t* body = nullptr;
    for (;;) {
        // Handling a packet can close this very client, so the mark is checked again before the
        // next packet is taken.
        if (c.closing) return;
        const Connection::PacketResult r = c.conn->NextPacket(h, body);
        if (r == Connection::PacketResult::None) break;
        if (r == Connection::PacketResult::TooLong) {
            LogEvent(c.id, "warning message=%u body_length=%u is beyond %u bytes",
                     unsigned{h.messageId}, h.bodyLength, Connection::kMaxRequestBody);
            Close(c, "protocol-error");
            return;
        }
        HandlePacket(c, h, body, nowMs);
    }
    // Judged after the packet loop, so requests that arrived just ahead of the peer's close are
    // still served.
    if (read == Connection::ReadResult::Closed) Close(c, "peer-closed");
    if (read == Connection::ReadResult::Error) Close(c, "socket-error");
}

void SimServer::Close(Client& c, const std::string& reason) {
    if (c.closing) return;
    if (c.stream) EndStream(c, "link-closed");
    // Set before EndSession runs, because that call comes back into Close for the live links. A
    // live link's own close leaves the session in place.
    c.closing = true;
    c.closeReason = reason;
    LogEvent(c.id, "disconnect role=%s reason=%s", RoleName(static_cast<int>(c.role)),
             reason.c_str());
    if (c.role == Role::Login && c.sessionId != 0) {
        const uint32_t id = c.sessionId;
        c.sessionId = 0;
        EndSession(id, "login-link-closed");
    }
}

void SimServer::EndSession(uint32_t sessionId, const char* why) {
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) return;
    // Copied first, since the erase destroys the entry that holds it.
    const unsigned loginClient = it->second.loginClient;
    m_sessions.erase(it);
    LogEvent(loginClient, "session-end reason=%s", why);
    // A device drops the live links of a session that is gone.
    for (auto& [id, other] : m_clients) {
        if (!other.closing && other.role == Role::Live && other.claim.sessionId == sessionId) {
            Close(other, "session-ended");
        }
    }
}

void SimServer::ProduceStreams(int64_t nowMs) {
    for (auto& [id, c] : m_clients) {
        if (c.closing || !c.stream) continue;
        const bool full = c.conn->Backlog() >= LiveStream::kMaxBacklog;
        // Logged on a change of state alone, so a slow reader gives one line when held back and
        // one when resumed, not one a turn.
        if (full != c.heldBack) {
            c.heldBack = full;
            LogEvent(c.id,
                     full ? "stream held back backlog=%zu (client not reading)"
                          : "stream resumed backlog=%zu",
                     c.conn->Backlog());
        }
        const uint64_t skippedBefore = c.stream->Counters().skipped;
        const LiveStream::State s = c.stream->Produce(nowMs, *c.conn);
        if (c.stream->Counters().skipped != skippedBefore) {
            LogEvent(c.id,
                     "stream behind skipped=%" PRIu64 " (frame slots given up, %" PRIu64 " in all)",
                     c.stream->Counters().skipped - skippedBefore, c.stream->Counters().skipped);
        }
        if (s == LiveStream::State::Finished) {
            EndStream(c, "frames-done");
        } else if (s == LiveStream::State::CloseLink) {
            EndStream(c, "close-after");
            // The link stays open for the data already queued; Run closes it once the backlog is
            // empty.
            c.closeWhenFlushed = true;
        } else if (s == LiveStream::State::Failed) {
            EndStream(c, "source-failed");
        }
    }
}

void SimServer::CheckSessions(int64_t nowMs) {
    // Widened before the multiplication, so a large number of seconds cannot overflow an int. With
    // 20 seconds the limit is 20000 ms: a silence of exactly 20000 passes, 20001 does not.
    const int64_t aliveLimit = int64_t{m_options.keepAliveTimeoutS} * 1000;
    for (auto& [id, s] : m_sessions) {
        const char* reason = nullptr;
        if (m_options.closeLoginAfterMs > 0 && nowMs - s.loginMs >= m_options.closeLoginAfterMs) {
            reason = "close-login-after";
        } else if (aliveLimit > 0 && nowMs - s.lastKeepAliveMs > aliveLimit) {
            reason = "keepalive-timeout";
        }
        if (reason == nullptr) continue;
        if (Client* c = FindClient(s.loginClient)) {
            Close(*c, reason);
            return;  // the session map changed; the next turn checks the others
        }
    }
}

int SimServer::PollTimeoutMs(int64_t nowMs) const {
    // Starts at one second and takes the earliest due time: an answer due in 40 ms and a frame due
    // in 12 give 12, and anything overdue gives 0. Keep-alive time-outs are not counted in, so
    // they can be noticed up to about a second late.
    int64_t wait = 1000;
    for (const Delayed& d : m_delayed) wait = std::min(wait, std::max<int64_t>(0, d.dueMs - nowMs));
    if (m_options.closeLoginAfterMs > 0) {
        for (const auto& [id, s] : m_sessions) {
            const int64_t due = s.loginMs + m_options.closeLoginAfterMs;
            wait = std::min(wait, std::max<int64_t>(0, due - nowMs));
        }
    }
    for (const auto& [id, c] : m_clients) {
        // A stream with a full backlog is left out, as its overdue frame would give a wait of 0
        // and make the loop spin. POLLOUT wakes the loop when the client reads again.
        if (c.closing || !c.stream || c.conn->Backlog() >= LiveStream::kMaxBacklog) continue;
        wait = std::min(wait, std::max<int64_t>(0, c.stream->NextDueMs() - nowMs));
    }
    return static_cast<int>(wait);
}

void SimServer::Reap() {
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        it = it->second.closing ? m_clients.erase(it) : std::next(it);
    }
}

void SimServer::Run(int stopFd) {
    for (;;) {
        const int64_t now = NowMs();
        m_pollFds.clear();
        m_pollClients.clear();
        m_pollFds.push_back(pollfd{stopFd, POLLIN, 0});
        m_pollFds.push_back(pollfd{m_listenFd, POLLIN, 0});
        for (auto& [id, c] : m_clients) {
            short events = POLLIN;
            // Asked for just while data waits; an idle socket is nearly always writable and would
            // end every poll at once.
            if (c.conn->Backlog() > 0) events |= POLLOUT;
            m_pollFds.push_back(pollfd{c.conn->Fd(), events, 0});
            m_pollClients.push_back(id);
        }
        const int ready = ::poll(m_pollFds.data(), m_pollFds.size(), PollTimeoutMs(now));
        if (ready < 0 && errno != EINTR) break;
        if (m_pollFds[0].revents != 0) break;
        // Read again because poll may have slept for up to a second.
        const int64_t after = NowMs();
        if (m_pollFds[1].revents & POLLIN) Accept(after);
        for (size_t i = 2; i < m_pollFds.size(); ++i) {
            if (m_pollFds[i].revents == 0) continue;
            // Looked up by id because an earlier entry in this loop may have closed this client,
            // as when a login link takes its live links along.
            Client* c = FindClient(m_pollClients[i - 2]);
            if (c == nullptr) continue;
            if (m_pollFds[i].revents & (POLLIN | POLLHUP | POLLERR)) ServeInput(*c, after);
        }
        SendDelayed(after);
        ProduceStreams(after);
        // Comes after the answers and streams have been queued, so they go out in this turn
        // without waiting for POLLOUT.
        for (auto& [id, c] : m_clients) {
            if (c.closing || c.conn->Backlog() == 0) continue;
            if (!c.conn->Flush()) Close(c, "socket-error");
        }
        for (auto& [id, c] : m_clients) {
            if (!c.closing && c.closeWhenFlushed && c.conn->Backlog() == 0) {
                Close(c, "close-after");
            }
        }
        // Follows the input, so requests read in this turn are handled before a session is judged.
        CheckSessions(after);
        Reap();
    }
    for (auto& [id, c] : m_clients) {
        if (!c.closing) Close(c, "lvsim-exit");
    }
    Reap();
    LogLine("exit");
}

}  // namespace lvsim
