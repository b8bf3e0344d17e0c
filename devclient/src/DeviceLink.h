#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "LinkPollLock.h"
#include "platform/Event.h"
#include "platform/RefPtr.h"
#include "protocol/Packet.h"
#include "protocol/PacketAssembler.h"
#include "protocol/PacketSink.h"
#include "transport/CThreadMutex.h"
#include "transport/TPTCPClient.h"
#include "transport/TransportOwner.h"

namespace devclient {

// One TCP connection to a device: a TCP client, its packet assembler, the packets still being
// sent, the slot that catches a login answer and the keep-alive clock.
//
// Threads: the registry's link thread serves the socket when its wait reports it ready (Service),
// or a caller drives it itself (Poll); callers connect, send and close. Everything that touches
// the TCP client takes the poll lock (the registry lock, which every poll holds), so a link is
// never closed under a running poll. A Close issued from inside this link's own poll (a
// live-data callback that stops its view) is carried out when the poll returns. Connecting and
// queueing wake the link thread, so it waits for the new socket or the bytes to send at once.
class DeviceLink : public transport::TransportOwner, private protocol::PacketSink {
public:
    // Runs on the polling thread with the registry lock held; packet is header and body.
    using PacketHandler = void (*)(void* owner, DeviceLink* link, const uint8_t* packet,
                                   size_t length);
    // The peer closed the connection, it failed, or its stream could not be followed; reason is
    // a DEVCLIENT_LOSS_* value. Polling thread.
    using DisconnectHandler = void (*)(void* owner, DeviceLink* link, int32_t reason);

    // One receive takes up to this much; the socket's own buffer is asked for kSocketBufferSize,
    // so a link keeps a second of a 64 Mbit/s stream while a callback runs.
    static constexpr int32_t kReceiveBufferSize = transport::ITPObject::kMaxReceiveBufferSize;
    static constexpr int32_t kSocketBufferSize = 1 << 20;
    // Receives per Service before the other links get their turn.
    static constexpr uint32_t kReceivesPerTurn = 16;
    // TCP keep-alive on every link: a peer that is gone (power, cable) ends the link after
    // idle + interval * probes seconds.
    static constexpr int32_t kTcpKeepAliveIdleS = 10;
    static constexpr int32_t kTcpKeepAliveIntervalS = 5;
    static constexpr int32_t kTcpKeepAliveProbes = 3;
    static constexpr uint32_t kKeepAlivePeriodMs = 30000;
    static constexpr uint32_t kLoginAnswerWaitMs = 10000;
    // The largest routed login answer (header and a 199-byte body) and its NUL.
    static constexpr size_t kLoginAnswerBufferSize =
        20 + protocol::PacketAssembler::kMaxLoginAnswerBody + 1;

    // Null when the link (its 256000-byte assembler) cannot be allocated.
    static std::unique_ptr<DeviceLink> Create(LinkPollLock& pollLock);
    ~DeviceLink() override;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Blocks up to timeoutSeconds without holding any lock. 1, or -1 (also when the link
    // already has a TCP client).
    int32_t Connect(const char* address, int32_t port, int32_t timeoutSeconds);
    // Destroys the TCP client (closing its socket) and frees every pending packet.
    void Close();
    // Ownership of the packet passes to the link in every case. 0 queued, -1 not.
    int32_t Send(protocol::Packet packet);
    // 0 answer arrived, -1 send failed, -2 no answer within 10000 ms, -3 the connection closed
    // before the answer, -4 the answer could not be read (garbage, an impossible length). A
    // dead link ends the wait at once. userName is UTF-8.
    int32_t SendLogin(const char* userName, const char* password);
    static constexpr int32_t kLoginClosed = -3;
    static constexpr int32_t kLoginBadAnswer = -4;
    // Caller's thread, poll lock held by the caller or taken here: keep-alive when due, then one
    // poll of the TCP client. 1 idle, 0 activity, other values no socket or a socket error; 0
    // without TCP client.
    int32_t Poll(uint32_t sessionId);

    // Link thread, poll lock held. The socket to wait on and the events to wait for, -1 when
    // there is none; serial changes with every connection, so a readiness report is never
    // applied to a later connection of the link.
    int PollDescriptor(short& events, uint64_t& serial) const;
    // Link thread, poll lock held: serves the readiness the wait reported for the descriptor of
    // connection serial. Reads until the socket is drained (more: the turn's limit was reached
    // and bytes may wait), routes every packet, sends what is queued. Answers like Poll.
    int32_t Service(uint64_t serial, short revents, bool& more);

    // Poll lock held. Keep-alive: due when more than the period passed since the last one.
    bool KeepAliveDue(uint32_t nowTicks) const;
    void SendKeepAlive(uint32_t sessionId);
    // Poll lock held. From now on a stretch without any received byte longer than a limit
    // counts as a stall; ends with the connection.
    void WatchForStall();
    bool Stalled(uint32_t nowTicks, uint32_t limitMs) const;

    // Both under the poll lock; an empty handler drops 1411, 1412 and 1414 packets.
    void SetPacketHandler(PacketHandler handler, void* owner);
    void SetDisconnectHandler(DisconnectHandler handler, void* owner);
    // periodMs: how often keep-alives go out (more than this apart).
    void EnableKeepAlive(uint32_t periodMs = kKeepAlivePeriodMs) {
        m_keepAlivePeriodMs.store(periodMs);
        m_keepAlive.store(true);
    }

    bool IsConnected() const { return m_connected.load(); }
    // True while this link's poll runs (then it must not be destroyed).
    bool InPoll() const { return m_inPoll; }
    bool HasPendingPackets() const;
    size_t PendingPacketCount() const;
    // Copies the last login answer (header and body) into out; answers its length.
    size_t CopyLoginAnswer(uint8_t* out, size_t capacity) const;

    // The TCP client's owner calls (polling thread).
    void on_data(uint32_t connectionId, int socket, const uint8_t* data, int32_t length) override;
    void on_disconnect(uint32_t connectionId, int socket) override;
    int32_t on_sent(uint32_t connectionId, uint32_t tag, int32_t sendId, int32_t bytes) override;

    // A completion report for packet id: it and every packet queued before it are freed
    // (the client sends in queue order). An id that is not pending changes nothing.
    void OnSent(int32_t sendId);

private:
    explicit DeviceLink(LinkPollLock& pollLock);

    void OnLoginAnswer(const uint8_t* packet, size_t length) override;
    void OnPacket(const uint8_t* packet, size_t length) override;
    void OnStreamBroken() override;

    void CloseNow();
    void ReportDisconnect(int32_t reason);
    // After a pass over the client: a broken stream ends the link, a close asked for inside the
    // pass is carried out.
    void AfterPass();

    struct PendingPacket {
        int32_t id;
        protocol::Packet packet;
    };

    LinkPollLock& m_pollLock;
    transport::TPTCPClient* m_client = nullptr;              // guarded by the poll lock
    platform::RefPtr<transport::CThreadMutex> m_clientLock;  // the client counts it too
    bool m_connecting = false;
    std::atomic<bool> m_connected{false};
    bool m_inPoll = false;
    bool m_closeAfterPoll = false;
    bool m_broken = false;
    bool m_disconnectReported = false;

    PacketHandler m_handler = nullptr;
    void* m_handlerOwner = nullptr;
    DisconnectHandler m_disconnectHandler = nullptr;
    void* m_disconnectOwner = nullptr;

    protocol::PacketAssembler m_assembler;

    std::atomic<bool> m_keepAlive{false};
    std::atomic<uint32_t> m_keepAlivePeriodMs{kKeepAlivePeriodMs};
    uint32_t m_lastKeepAlive = 0;              // poll lock
    std::atomic<uint32_t> m_lastSendTicks{0};  // when bytes were last queued (a time-out's kind)

    uint64_t m_serial = 0;            // poll lock; of the current connection
    bool m_stallWatch = false;        // poll lock
    uint32_t m_lastReceiveTicks = 0;  // poll lock; or when the watch began

    // The pending packets and the login answer. Taken last, after the TCP client's lock (a
    // completion report comes under it), and nothing under it takes it again: a plain mutex.
    mutable std::mutex m_lock;
    std::deque<PendingPacket> m_pending;
    platform::Event m_loginEvent{true, false};
    // Why the login wait ended without an answer: 0, kLoginClosed or kLoginBadAnswer.
    std::atomic<int32_t> m_loginEnd{0};
    uint8_t m_loginAnswer[kLoginAnswerBufferSize] = {};
    size_t m_loginAnswerLength = 0;
};

}  // namespace devclient
