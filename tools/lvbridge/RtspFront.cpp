/*
 * Stands between RTSP clients and a server, on one thread and one epoll set, and passes on only
 * whole messages that NextFrame accepts. Each client gets a loopback connection whose far end goes
 * to the handoff; judge moves the client's bytes towards the server, track reads the status of the
 * server's answers to learn whether the client is authenticated, and sweep enforces the deadlines.
 * A refusal sets the closing flag, so that an answer still in toClient can be sent first. Start
 * makes the sockets before the thread runs, and Stop joins it before the destructor closes them.
 */
#include "RtspFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "BridgeLog.h"

namespace lvbridge {

namespace {

using Clock = std::chrono::steady_clock;

// Connection keys are the id shifted left with the low bit naming the side: id 5 is 10 for the
// client and 11 for the server. Ids start at 1, so the smallest such key is 2 and these two stay
// free.
constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kWakeKey = 1;
// Bytes of answers and media held for a client that reads slowly; past them the server's end
// is not read (the server's own send queue takes over).
constexpr size_t kMaxToClient = 1024 * 1024;
// Checked requests waiting for the server to take them.
constexpr size_t kMaxToServer = 64 * 1024;
// Requests sent ahead of their answers.
constexpr size_t kMaxPipelined = 16;
// The server's messages are only framed, never refused: generous limits.
const RequestLimits kServerSide{65536, 65536, 1024, 1 << 20};

// One thread serves every connection, so a socket that blocked would stall them all. The flags are
// read first so that the others are kept.
void Nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void NoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One forwarded request whose answer is still due. Answers are matched to the front of the queue,
// so the entries must stand in the order in which the requests go to the server.
struct Pending {
    std::string method;
    bool authorization;
};

// State of one client and its loopback partner. Client bytes go through in and toInner to the
// server, answers through toClient back to the client. Only the Run thread touches it, so it needs
// no lock.
struct Conn {
    uint64_t id = 0;
    int client = -1;
    int inner = -1;
    std::string peer;
    std::vector<uint8_t> in;  // the client's bytes not yet judged
    std::string toInner;
    std::string toClient;
    std::string outHead;  // the server's message head being read, for its status
    size_t outSkip = 0;   // bytes of the server's current message passed without a look
    // Cleared for good when the server's stream can no longer be framed; its bytes still pass, but
    // authenticated can then no longer become true.
    bool tracking = true;
    std::deque<Pending> pending;
    bool authenticated = false;
    bool closing = false;  // refused or the server closed: flush, then close
    Clock::time_point partialSince{};
    bool partial = false;
    // Time of the server's last answer, or of the accept; an unauthenticated client must send
    // something within requestTimeout of it.
    Clock::time_point waitingSince{};
    Clock::time_point lastFromClient{};
    uint32_t clientEvents = 0;
    uint32_t innerEvents = 0;
};

// Refusals are logged once a second per reason at most, with a count of the rest.
class RefusalLog {
public:
    // Reasons are fixed words, so the map stays small. Of 50 refusals for one reason within a
    // second, the first is logged and 49 are counted; the next one after that second logs "49
    // more" and then itself, unless Tick has reported them already.
    void Refused(const std::string& peer, const char* reason, Clock::time_point now) {
        Entry& e = m_entries[reason];
        if (now - e.last >= std::chrono::seconds(1)) {
            Flush(reason, e);
            BridgeLog("client refused peer=%s reason=%s", peer.c_str(), reason);
            e.last = now;
        } else {
            ++e.more;
        }
    }
    // Reports the counted rest when no further refusal comes to do so. Setting last here means a
    // refusal within a second of this report is counted and not logged on its own.
    void Tick(Clock::time_point now) {
        for (auto& [reason, e] : m_entries) {
            if (e.more > 0 && now - e.last >= std::chrono::seconds(1)) {
                Flush(reason, e);
                e.last = now;
            }
        }
    }

private:
    struct Entry {
        Clock::time_point last{};
        uint64_t more = 0;
    };
    static void Flush(const std::string& reason, Entry& e) {
        if (e.more == 0) return;
        BridgeLog("client refused %llu more reason=%s", static_cast<unsigned long long>(e.more),
                  reason.c_str());
        e.more = 0;
    }
    std::map<std::string, Entry> m_entries;
};

// The text carries no port, so all connections from one host share one name. Another address
// family gives "?" and leaves port as the caller set it.
std::string PeerText(const sockaddr_storage& addr, uint16_t& port) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        // A v4 client of a dual-stack socket is shown and counted as the v4 address it is.
        if (std::strncmp(host, "::ffff:", 7) == 0 && std::strchr(host + 7, '.') != nullptr) {
            return host + 7;
        }
    }
    return host;
}

}  // namespace

RtspFront::RtspFront(const FrontSettings& settings, Handoff handoff)
    : m_settings(settings), m_handoff(std::move(handoff)) {}

RtspFront::~RtspFront() {
    Stop();
    for (int fd : {m_listener, m_inner, m_wake}) {
        if (fd >= 0) ::close(fd);
    }
}

// On failure, the sockets made so far stay in their members and the destructor closes them. The
// thread starts last, when all three descriptors exist.
bool RtspFront::Start(std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(m_settings.port);
    const int rc = getaddrinfo(m_settings.address.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot listen on " + m_settings.address + ":" + service + ": " + gai_strerror(rc);
        return false;
    }
    std::string why = "no address";
    // Takes the first address that can be bound and listened on; errno is copied into why before
    // close can change it.
    for (addrinfo* a = found; a != nullptr && m_listener < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 512) == 0) {
            m_listener = fd;
        } else {
            why = std::strerror(errno);
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    if (m_listener < 0) {
        error = "cannot listen on " + m_settings.address + ":" + service + ": " + why;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length);
    uint16_t port = 0;
    PeerText(bound, port);
    m_port = port;
    Nonblocking(m_listener);

    m_inner = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel chooses a free loopback port, which Run reads back to
    // connect to.
    sockaddr_in loop{};
    loop.sin_family = AF_INET;
    loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_inner < 0 || ::bind(m_inner, reinterpret_cast<sockaddr*>(&loop), sizeof loop) != 0 ||
        ::listen(m_inner, 16) != 0) {
        error = std::string("cannot make the server's loopback port: ") + std::strerror(errno);
        return false;
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void RtspFront::Stop() {
    // Nothing to do before Start has succeeded or after an earlier Stop, which lets the destructor
    // call this in any case.
    if (!m_thread.joinable()) return;
    m_stop = true;
    const uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {
        // The counter is full only when a wake is pending already.
    }
    m_thread.join();
}

void RtspFront::Run() {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerKey;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, m_listener, &ev);
    ev.data.u64 = kWakeKey;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, m_wake, &ev);
    sockaddr_in innerAddr{};
    socklen_t innerLength = sizeof innerAddr;
    ::getsockname(m_inner, reinterpret_cast<sockaddr*>(&innerAddr), &innerLength);

    PeerTable peers(m_settings.peers);
    RefusalLog refusals;
    std::unordered_map<uint64_t, Conn> conns;
    uint64_t nextId = 1;
    const RequestLimits& limits = m_settings.limits;
    // Holds the largest request the limits allow, and 65540 is one more than the largest
    // interleaved frame, 4 + 65535 bytes. A buffer that reaches this size is therefore not waiting
    // for the end of either.
    const size_t inCapacity = limits.maxHeadBytes + limits.maxBodyBytes + 65540;

    // Hides the system call of the same name, hence ::close within this function. It gives back
    // the Connect made at admission, so it has to run once per connection, just before the entry
    // goes.
    const auto close = [&](Conn& c) {
        if (c.client >= 0) ::close(c.client);
        if (c.inner >= 0) ::close(c.inner);
        c.client = c.inner = -1;
        peers.Disconnect(c.peer);
    };
    // Answers a refused request and closes once the answer is out.
    const auto refuse = [&](Conn& c, int status, const char* reason, long cseq,
                            Clock::time_point now) {
        char answer[160];
        const int n = cseq >= 0 ? std::snprintf(answer, sizeof answer,
                                                "RTSP/1.0 %d %s\r\nCSeq: %ld\r\nConnection: "
                                                "close\r\n\r\n",
                                                status, StatusText(status), cseq)
                                : std::snprintf(answer, sizeof answer,
                                                "RTSP/1.0 %d %s\r\nConnection: close\r\n\r\n",
                                                status, StatusText(status));
        // Status 0 means closing without an answer: toClient then keeps just what was waiting
        // already. The longest answer, with a ten-digit CSeq, stays well within the 160 bytes.
        if (status != 0) c.toClient.append(answer, static_cast<size_t>(n));
        c.closing = true;
        c.in.clear();
        refusals.Refused(c.peer, reason, now);
    };
    // Has to run after the buffers change. epoll is level-triggered here, so EPOLLOUT is asked for
    // only with bytes to send, or the loop would spin; leaving out EPOLLIN at a full buffer lets
    // TCP flow control hold the sender back.
    const auto watch = [&](Conn& c) {
        const bool readClient =
            !c.closing && c.toInner.size() < kMaxToServer && c.in.size() < inCapacity;
        const bool readInner = !c.closing && c.toClient.size() < kMaxToClient;
        const uint32_t ce = (readClient ? static_cast<uint32_t>(EPOLLIN) : 0u) |
                            (!c.toClient.empty() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
        const uint32_t ie = (readInner ? static_cast<uint32_t>(EPOLLIN) : 0u) |
                            (!c.toInner.empty() ? static_cast<uint32_t>(EPOLLOUT) : 0u);
        epoll_event e{};
        if (c.client >= 0 && ce != c.clientEvents) {
            e.events = ce;
            e.data.u64 = c.id << 1;
            ::epoll_ctl(ep, EPOLL_CTL_MOD, c.client, &e);
            c.clientEvents = ce;
        }
        if (c.inner >= 0 && ie != c.innerEvents) {
            e.events = ie;
            e.data.u64 = c.id << 1 | 1;
            ::epoll_ctl(ep, EPOLL_CTL_MOD, c.inner, &e);
            c.innerEvents = ie;
        }
    };
    const auto accept = [&](Clock::time_point now) {
        for (;;) {
            sockaddr_storage addr{};
            socklen_t length = sizeof addr;
            const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&addr), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            uint16_t port = 0;
            const std::string peer = PeerText(addr, port);
            if (conns.size() >= m_settings.maxClients) {
                // Full: the oldest connection that never authenticated makes room, so a flood
                // of strangers cannot keep real clients out; with none such the newcomer goes.
                auto oldest = conns.end();
                for (auto it = conns.begin(); it != conns.end(); ++it) {
                    // Ids only grow, so the smallest one is the oldest connection.
                    if (!it->second.authenticated && !it->second.closing &&
                        (oldest == conns.end() || it->first < oldest->first)) {
                        oldest = it;
                    }
                }
                if (oldest == conns.end()) {
                    ::close(fd);
                    refusals.Refused(peer, "too-many-clients", now);
                    continue;
                }
                refusals.Refused(oldest->second.peer, "evicted-for-a-newer-client", now);
                close(oldest->second);
                conns.erase(oldest);
            }
            // Once admitted, the connection is counted for its peer, so the failure branch below
            // has to give it back with Disconnect.
            const PeerTable::Admission admitted = peers.Connect(peer, now);
            if (admitted != PeerTable::Admission::Admitted) {
                ::close(fd);
                refusals.Refused(peer,
                                 admitted == PeerTable::Admission::BackingOff
                                     ? "backing-off-after-failed-authentications"
                                     : "too-many-connections-from-peer",
                                 now);
                continue;
            }
            // Left blocking until connected: the kernel completes the connect against the listen
            // backlog before accept4 is called, so one thread can make both ends.
            const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int inner = -1;
            if (out >= 0 &&
                ::connect(out, reinterpret_cast<sockaddr*>(&innerAddr), sizeof innerAddr) == 0) {
                inner = ::accept4(m_inner, nullptr, nullptr, SOCK_CLOEXEC);
            }
            if (inner < 0) {
                if (out >= 0) ::close(out);
                ::close(fd);
                peers.Disconnect(peer);
                refusals.Refused(peer, "no-descriptors", now);
                continue;
            }
            NoDelay(fd);
            NoDelay(out);
            NoDelay(inner);
            Nonblocking(out);
            Conn c;
            c.id = nextId++;
            c.client = fd;
            c.inner = out;
            c.peer = peer;
            c.waitingSince = now;
            c.lastFromClient = now;
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = c.id << 1;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
            c.clientEvents = EPOLLIN;
            e.data.u64 = c.id << 1 | 1;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, out, &e);
            c.innerEvents = EPOLLIN;
            conns.emplace(c.id, std::move(c));
            // This thread neither keeps nor closes inner after the call. The client's address goes
            // along because the socket itself shows only loopback.
            m_handoff(inner, peer, port);
        }
    };
    // The client's bytes: whole checked requests go on to the server.
    const auto judge = [&](Conn& c, Clock::time_point now) {
        size_t at = 0;
        while (!c.closing && at < c.in.size()) {
            const Frame f = NextFrame(c.in.data() + at, c.in.size() - at, limits);
            if (f.kind == FrameKind::NeedMore) break;
            if (f.kind == FrameKind::Refused) {
                refuse(c, f.status, f.reason, f.cseq, now);
                return;
            }
            // Interleaved data and responses are only framed, not checked, so they pass only once
            // the server has accepted a request from this client.
            if ((f.kind == FrameKind::Interleaved || f.kind == FrameKind::Response) &&
                !c.authenticated) {
                refuse(c, 400, "data-before-authentication", -1, now);
                return;
            }
            if (f.kind == FrameKind::Request) {
                if (c.pending.size() >= kMaxPipelined) {
                    refuse(c, 0, "too-many-requests-ahead", -1, now);
                    return;
                }
                c.pending.push_back(Pending{f.method, f.authorization});
            }
            if (f.kind != FrameKind::Blank) {
                c.toInner.append(reinterpret_cast<const char*>(c.in.data() + at), f.length);
            }
            at += f.length;
        }
        if (c.closing) return;
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
        if (c.in.empty()) {
            c.partial = false;
        } else if (!c.partial || at > 0) {
            // The clock starts with a new unfinished message and restarts only when something
            // before it was consumed. Bytes that merely extend the message leave it running, so
            // sending one byte a second does not put off the timeout.
            c.partial = true;
            c.partialSince = now;
        }
        // A buffer full of one message that is still not whole can only be refused.
        if (c.in.size() >= inCapacity) refuse(c, 431, "head-too-large", -1, now);
    };
    // The server's answers pass as they are; their status tells whether the client is in.
    const auto track = [&](Conn& c, const char* data, size_t n, Clock::time_point now) {
        size_t at = 0;
        while (c.tracking && at < n) {
            if (c.outSkip > 0) {
                const size_t k = std::min(c.outSkip, n - at);
                c.outSkip -= k;
                at += k;
                continue;
            }
            c.outHead.append(data + at, n - at);
            at = n;
            while (c.tracking && !c.outHead.empty()) {
                if (c.outHead[0] == '$') {
                    if (c.outHead.size() < 4) break;
                    const size_t frame =
                        4 + (static_cast<size_t>(static_cast<uint8_t>(c.outHead[2])) << 8 |
                             static_cast<uint8_t>(c.outHead[3]));
                    const size_t k = std::min(frame, c.outHead.size());
                    // The payload is passed over without gathering it in outHead. A frame of 1004
                    // bytes of which 100 are here leaves outSkip at 904 for the reads that follow.
                    c.outSkip = frame - k;
                    c.outHead.erase(0, k);
                    continue;
                }
                const Frame f = NextFrame(reinterpret_cast<const uint8_t*>(c.outHead.data()),
                                          c.outHead.size(), kServerSide);
                if (f.kind == FrameKind::NeedMore) {
                    if (c.outHead.size() > kServerSide.maxHeadBytes + kServerSide.maxBodyBytes) {
                        c.tracking = false;
                    }
                    break;
                }
                if (f.kind == FrameKind::Refused) {
                    c.tracking = false;
                    break;
                }
                // Only responses take an entry; a request sent by the server is stepped over and
                // leaves the queue in line.
                if (f.kind == FrameKind::Response && !c.pending.empty()) {
                    const Pending p = c.pending.front();
                    c.pending.pop_front();
                    // OPTIONS is answered without credentials, so its 200 proves nothing; a 2xx to
                    // another method does.
                    if (f.status >= 200 && f.status < 300 && p.method != "OPTIONS") {
                        c.authenticated = true;
                        peers.Success(c.peer);
                    } else if (f.status == 401 && p.authorization) {
                        // A 401 to a request without credentials is the usual challenge and is not
                        // counted as a failed attempt.
                        std::chrono::seconds backoff{0};
                        if (peers.Failure(c.peer, now, backoff)) {
                            BridgeLog("peer=%s waits %llds after %zu failed authentications",
                                      c.peer.c_str(), static_cast<long long>(backoff.count()),
                                      m_settings.peers.maxFailures);
                        }
                    }
                    c.waitingSince = now;
                }
                c.outHead.erase(0, f.length);
            }
        }
        if (!c.tracking) {
            c.outHead.clear();
            // Without the answers' status nothing says the client got in: it stays as it is.
        }
    };
    // Returns false when the caller must close and erase the connection; it does not do so itself,
    // as c is a reference into conns.
    const auto serve = [&](Conn& c, bool fromClient, uint32_t events, Clock::time_point now) {
        char buffer[64 * 1024];
        if (fromClient) {
            if ((events & EPOLLOUT) && !c.toClient.empty()) {
                // send may take only part; the rest stays at the front for the next EPOLLOUT.
                // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a
                // SIGPIPE, which by default ends the process.
                const ssize_t n =
                    ::send(c.client, c.toClient.data(), c.toClient.size(), MSG_NOSIGNAL);
                if (n > 0) c.toClient.erase(0, static_cast<size_t>(n));
                if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            }
            // Cannot wrap below zero: each recv is capped by room, and judge refuses and clears a
            // buffer that is full.
            const size_t room = inCapacity - c.in.size();
            if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c.closing && room > 0) {
                const ssize_t n = ::recv(c.client, buffer, std::min(room, sizeof buffer), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
                if (n > 0) {
                    c.lastFromClient = now;
                    c.in.insert(c.in.end(), buffer, buffer + n);
                    judge(c, now);
                }
            } else if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
                // epoll reports a hangup or error whether asked for or not. With reading off,
                // nothing else here would clear it and each wait would return at once.
                return false;
            }
        } else {
            if ((events & EPOLLOUT) && !c.toInner.empty()) {
                const ssize_t n = ::send(c.inner, c.toInner.data(), c.toInner.size(), MSG_NOSIGNAL);
                if (n > 0) c.toInner.erase(0, static_cast<size_t>(n));
                if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            }
            if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c.closing) {
                const ssize_t n = ::recv(c.inner, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    // The server closed the client: its last words still go out.
                    c.closing = true;
                } else if (n > 0) {
                    c.toClient.append(buffer, static_cast<size_t>(n));
                    track(c, buffer, static_cast<size_t>(n), now);
                }
            }
        }
        // Once refused or closed by the server, the connection ends when its answer is out.
        return !(c.closing && c.toClient.empty());
    };
    // Deadlines: checked a few times a second for every connection.
    const auto sweep = [&](Clock::time_point now) {
        for (auto it = conns.begin(); it != conns.end();) {
            Conn& c = it->second;
            if (!c.closing) {
                if (c.partial && now - c.partialSince > m_settings.requestTimeout) {
                    refuse(c, 408, "request-timeout", -1, now);
                } else if (!c.authenticated && !c.partial && c.pending.empty() &&
                           now - c.waitingSince > m_settings.requestTimeout) {
                    refuse(c, 0, "no-request-in-time", -1, now);
                } else if (c.authenticated && now - c.lastFromClient > m_settings.idleTimeout) {
                    // lastFromClient moves only when bytes are received, so media going out does
                    // not keep a silent client connected.
                    refuse(c, 0, "idle", -1, now);
                }
            }
            // A refused client that does not read its answer is not waited for long.
            if (c.closing &&
                (c.toClient.empty() || now - c.lastFromClient > m_settings.requestTimeout * 2)) {
                close(c);
                it = conns.erase(it);
                continue;
            }
            // refuse may have just queued an answer, and without this EPOLLOUT would not be on to
            // send it.
            watch(c);
            ++it;
        }
        peers.Sweep(now);
        refusals.Tick(now);
    };

    epoll_event events[128];
    Clock::time_point lastSweep = Clock::now();
    while (!m_stop.load()) {
        // The 200 ms limit lets the sweep below run, and deadlines pass, even while no socket has
        // an event.
        const int n = ::epoll_wait(ep, events, 128, 200);
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kListenerKey) {
                accept(now);
                continue;
            }
            if (key == kWakeKey) continue;
            auto it = conns.find(key >> 1);
            // A connection evicted by accept may still have events in this batch. Its id is never
            // reused, so the lookup finds nothing even if a new client got the same descriptor
            // number.
            if (it == conns.end()) continue;
            Conn& c = it->second;
            if (!serve(c, (key & 1) == 0, events[i].events, now)) {
                close(c);
                conns.erase(it);
                continue;
            }
            watch(c);
        }
        if (now - lastSweep >= std::chrono::milliseconds(200)) {
            sweep(now);
            lastSweep = now;
        }
    }
    // Bytes still queued are dropped here; m_listener, m_inner and m_wake stay open for the
    // destructor.
    for (auto& [id, c] : conns) close(c);
    ::close(ep);
}

}  // namespace lvbridge
