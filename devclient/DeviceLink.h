#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/CriticalSection.h"
#include "platform/Event.h"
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
// Threads: the registry's polling threads poll; callers connect, send and close. Everything that
// touches the TCP client takes the poll lock (the registry lock, which every poll holds), so a
// link is never closed under a running poll. A Close issued from inside this link's own poll
// (a live-data callback that stops its view) is carried out when the poll returns.
class DeviceLink : public transport::TransportOwner, private protocol::PacketSink {
public:
    // Runs on the polling thread with the registry lock held; packet is header and body.
    using PacketHandler = void (*)(void* owner, DeviceLink* link, const uint8_t* packet,
                                   size_t length);
    // The peer closed the connection (or its stream could not be followed); polling thread.
    using DisconnectHandler = void (*)(void* owner, DeviceLink* link);

    static constexpr int32_t kReceiveBufferSize = 512000;
    static constexpr uint32_t kKeepAlivePeriodMs = 30000;
    static constexpr uint32_t kLoginAnswerWaitMs = 10000;
    // The largest routed login answer (header and a 199-byte body) and its NUL.
    static constexpr size_t kLoginAnswerBufferSize =
        20 + protocol::PacketAssembler::kMaxLoginAnswerBody + 1;

    // Null when the link (its 256000-byte assembler) cannot be allocated.
    static std::unique_ptr<DeviceLink> Create(platform::CriticalSection& pollLock);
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
    // 0 answer arrived, -1 send failed, -2 no answer within 10000 ms. userName is UTF-8.
    int32_t SendLogin(const char* userName, const char* password);
    // Polling thread: keep-alive when due, then one poll of the TCP client. 1 idle, 0 activity,
    // other values no socket or a socket error; 0 without TCP client.
    int32_t Poll(uint32_t sessionId);

    // Both under the poll lock; an empty handler drops 1411, 1412 and 1414 packets.
    void SetPacketHandler(PacketHandler handler, void* owner);
    void SetDisconnectHandler(DisconnectHandler handler, void* owner);
    void EnableKeepAlive() { m_keepAlive.store(true); }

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
    explicit DeviceLink(platform::CriticalSection& pollLock);

    void OnLoginAnswer(const uint8_t* packet, size_t length) override;
    void OnPacket(const uint8_t* packet, size_t length) override;
    void OnStreamBroken() override;

    void CloseNow();
    void ReportDisconnect();

    struct PendingPacket {
        int32_t id;
        protocol::Packet packet;
    };

    platform::CriticalSection& m_pollLock;
    transport::TPTCPClient* m_client = nullptr;  // guarded by the poll lock
    transport::CThreadMutex* m_clientLock = nullptr;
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
    uint32_t m_lastKeepAlive = 0;

    mutable platform::CriticalSection m_lock;  // pending packets and the login answer; taken last
    std::deque<PendingPacket> m_pending;
    platform::Event m_loginEvent{true, false};
    uint8_t m_loginAnswer[kLoginAnswerBufferSize] = {};
    size_t m_loginAnswerLength = 0;
};

}  // namespace devclient
