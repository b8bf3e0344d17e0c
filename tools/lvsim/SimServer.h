#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/lvsim/Accounts.h"
#include "tools/lvsim/Connection.h"
#include "tools/lvsim/LiveStream.h"
#include "tools/lvsim/ReplayFile.h"
#include "tools/lvsim/Requests.h"
#include "tools/lvsim/SimOptions.h"

namespace lvsim {

// The device: one poll(2) loop on one thread serves every connection. A connection becomes a
// login link with its first LOGIN_REQ and a live link with its first MONITOR_CLAIM_REQ.
class SimServer {
public:
    SimServer(const SimOptions& options, Accounts accounts,
              std::shared_ptr<const ReplayFile> replay);
    ~SimServer();

    // Binds and listens. False with `error` set on failure.
    bool Listen(std::string& error);
    uint16_t Port() const { return m_port; }

    // Serves until `stopFd` becomes readable; then ends every stream and closes every link.
    void Run(int stopFd);

private:
    enum class Role { Fresh, Login, Live };

    struct Claim {
        uint32_t sessionId = 0;
        long long channel = 0;
        std::string streamType, transMode, combinMode;
    };

    struct Client {
        unsigned id = 0;
        std::unique_ptr<Connection> conn;
        Role role = Role::Fresh;
        uint32_t sessionId = 0;  // login link: its session, once logged in
        Claim claim;             // live link
        std::unique_ptr<LiveStream> stream;
        std::string streamParams;  // "channel=... stream=..." of the start, for the stop line
        bool heldBack = false;     // the stream waits for the client to read its backlog
        unsigned monitorStarts = 0;   // login link: monitor starts and all monitor requests seen,
        unsigned monitorAnswers = 0;  // which pick the values of --monitor-ret, --monitor-delay-ms
        bool closeWhenFlushed = false;
        bool closing = false;
        std::string closeReason;
    };

    struct Session {
        uint32_t id = 0;
        unsigned loginClient = 0;
        std::string user;
        int64_t loginMs = 0;
        int64_t lastKeepAliveMs = 0;
        unsigned keepAlives = 0;
    };

    void Accept(int64_t nowMs);
    void ServeInput(Client& c, int64_t nowMs);
    void HandlePacket(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs);
    void HandleLogin(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs);
    void HandleKeepAlive(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs);
    void HandleClaim(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs);
    // Queues an answer packet, at once or after delayMs (a fault option).
    void Answer(Client& c, std::vector<uint8_t> packet, int delayMs, int64_t nowMs);
    void SendDelayed(int64_t nowMs);
    void HandleMonitor(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs);
    void StartStream(Client& login, Client& live, const MonitorRequest& r, int64_t nowMs);
    void EndStream(Client& live, const char* why);
    void Warn(Client& c, const char* message, const Warnings& warnings);
    void Close(Client& c, const std::string& reason);
    void EndSession(uint32_t sessionId, const char* why);
    void ProduceStreams(int64_t nowMs);
    // Keep-alive time-outs and the close-login fault.
    void CheckSessions(int64_t nowMs);
    void Reap();
    int PollTimeoutMs(int64_t nowMs) const;
    uint32_t NewSessionId();
    Client* FindClient(unsigned id);

    SimOptions m_options;
    Accounts m_accounts;
    std::shared_ptr<const ReplayFile> m_replay;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    unsigned m_nextClient = 1;
    uint32_t m_nextSession = 0;
    std::map<unsigned, Client> m_clients;
    std::map<uint32_t, Session> m_sessions;
    struct Delayed {
        unsigned client;
        int64_t dueMs;
        std::vector<uint8_t> packet;
    };
    static constexpr size_t kMaxDelayed = 4096;
    std::vector<Delayed> m_delayed;       // answers held back by the delay options, oldest first
    std::vector<pollfd> m_pollFds;        // reused every turn of the loop
    std::vector<unsigned> m_pollClients;  // client id of each m_pollFds entry after the first two
};

}  // namespace lvsim
