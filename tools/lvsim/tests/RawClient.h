/*
 * Talks to the simulator over a loopback TCP socket, building a 20-byte header for each message
 * sent and splitting the incoming byte stream back into packets. Bytes received gather in m_in,
 * which only Fill extends and only Receive shortens, so waiting with WaitClosed or Silent loses no
 * packet. Fill also sets m_closed, which ends the waits of the other methods. Failures to connect
 * or send throw, while a timeout or a closed link shows in the return value.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lvsim_test {

// A received packet with every header byte kept, so tests can check the device's headers.
struct Packet {
    uint8_t header[20] = {};
    uint32_t sessionId = 0;
    uint8_t channel = 0;
    uint16_t messageId = 0;
    std::string body;
};

// The test's own minimal protocol client: blocking socket, whole packets in and out.
class RawClient {
public:
    explicit RawClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("cannot connect to lvsim");
        }
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void Close() {
        if (m_fd >= 0) close(m_fd);
        // Clearing the descriptor lets the destructor run after an explicit Close without closing
        // a number that may by then belong to another file.
        m_fd = -1;
    }

    // Multi-byte fields go out lowest byte first: a session of 0xab puts 0xAB in byte 4 and zeros
    // in bytes 5 to 7. Bytes not set here stay zero.
    static std::string Header(uint16_t messageId, uint32_t sessionId, size_t bodyLength,
                              uint8_t channel = 0) {
        uint8_t h[20] = {};
        h[0] = 0xFF;
        for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(sessionId >> (8 * i));
        h[12] = channel;
        h[14] = static_cast<uint8_t>(messageId);
        h[15] = static_cast<uint8_t>(messageId >> 8);
        for (int i = 0; i < 4; ++i) h[16 + i] = static_cast<uint8_t>(bodyLength >> (8 * i));
        return std::string(reinterpret_cast<char*>(h), 20);
    }
    void SendRaw(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL
            // makes a closed peer an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            at += static_cast<size_t>(n);
        }
    }
    void Send(uint16_t messageId, uint32_t sessionId, const std::string& body) {
        SendRaw(Header(messageId, sessionId, body.size()) + body);
    }

    // The next packet, or nothing when none came within timeoutMs or the link closed.
    std::optional<Packet> Receive(int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The buffer is looked at before the clock and the socket, so a packet already held is
            // returned even with a zero timeout or after the link closed.
            if (m_in.size() >= 20) {
                uint32_t length = 0;
                // The uint8_t cast keeps bytes from 0x80 up from being sign-extended where char is
                // signed.
                for (int i = 0; i < 4; ++i) length |= uint32_t{uint8_t(m_in[16 + i])} << (8 * i);
                if (m_in.size() - 20 >= length) {
                    Packet p;
                    std::memcpy(p.header, m_in.data(), 20);
                    for (int i = 0; i < 4; ++i) p.sessionId |= uint32_t{p.header[4 + i]} << (8 * i);
                    p.channel = p.header[12];
                    p.messageId = static_cast<uint16_t>(p.header[14] | p.header[15] << 8);
                    p.body = m_in.substr(20, length);
                    m_in.erase(0, 20 + length);
                    return p;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            // An incomplete packet stays in m_in, and a later call can finish it.
            if (left <= 0 || !Fill(static_cast<int>(left))) return std::nullopt;
        }
    }

    // True once the device closed the link (all data before it is kept for Receive).
    bool WaitClosed(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_closed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            // The result can be ignored: a close shows in m_closed, and a timeout is caught by the
            // deadline.
            Fill(static_cast<int>(left));
        }
        return true;
    }
    // Does not look at the socket; a close shows only once a receiving or waiting call has read up
    // to it.
    bool Closed() const { return m_closed; }
    // Whether anything arrives within timeoutMs.
    bool Silent(int timeoutMs) {
        // Only growth counts, so packets already waiting in m_in do not break the silence, and
        // neither does a close without data.
        const size_t before = m_in.size();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end && !m_closed) {
            Fill(20);
            if (m_in.size() != before) return false;
        }
        return m_in.size() == before;
    }

private:
    bool Fill(int timeoutMs) {
        if (m_closed) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[65536];
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value an error; both mark the link closed for
        // good.
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_in.append(buf, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_in;
    bool m_closed = false;
};

}  // namespace lvsim_test
