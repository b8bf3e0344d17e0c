// Takes a device's answers through the whole session code: a device on loopback (a thread of
// this process) answers the library's login, claim and monitor requests with bodies from the
// input, each framed by a correct packet header, and sends one stream packet on the claimed
// link; the library logs in, opens a live view, stops it and logs out. The input is up to four
// bodies separated by the bytes FF FE: the login answer, the monitor answer, the claim answer
// and the stream packet's body. A login answer too long to be one is followed by a close, so
// that no input waits for a time-out. Checked: every call ends, a failed login names an error,
// a logged-in session reports a channel count the library takes, and data reaches only the
// view it was meant for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "protocol/MessageId.h"
#include "protocol/PacketHeader.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr uint32_t kSessionId = 0x1234;
constexpr size_t kMaxRequestBody = 1 << 16;  // what the library sends is far smaller

struct Answers {
    std::string login, monitor, claim, data;
};

Answers Split(const uint8_t* data, size_t size) {
    std::string parts[4];
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (part < 3 && i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE) {
            ++part;
            ++i;
            continue;
        }
        parts[part].push_back(static_cast<char>(data[i]));
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

bool ReadAll(int fd, uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool Send(int fd, uint16_t id, uint8_t channel, const std::string& body) {
    std::string packet(protocol::kPacketHeaderSize, '\0');
    protocol::PacketHeader h;
    h.session_id = kSessionId;
    h.channel = channel;
    h.message_id = id;
    h.body_length = static_cast<uint32_t>(body.size());
    protocol::write_header(h, reinterpret_cast<uint8_t*>(packet.data()));
    packet += body;
    size_t off = 0;
    while (off < packet.size()) {
        const ssize_t sent = ::send(fd, packet.data() + off, packet.size() - off, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        off += static_cast<size_t>(sent);
    }
    return true;
}

// The fake device: one thread per connection, answering by the request's message id.
class Device {
public:
    Device() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        Check(m_listen >= 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        Check(::listen(m_listen, 16) == 0);
        socklen_t len = sizeof a;
        Check(::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) == 0);
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
        m_acceptor.detach();  // lives as long as the process
    }
    int Port() const { return m_port; }

    void Begin(const Answers& answers) {
        std::lock_guard<std::mutex> g(m_lock);
        m_answers = answers;
    }
    // Closes every connection of this input and waits for their threads.
    void End() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
            threads.swap(m_threads);
        }
        for (std::thread& t : threads) t.join();
        std::lock_guard<std::mutex> g(m_lock);
        for (int fd : m_fds) ::close(fd);
        m_fds.clear();
    }

private:
    void AcceptLoop() {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> g(m_lock);
            m_fds.push_back(fd);
            m_threads.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        Answers a;
        {
            std::lock_guard<std::mutex> g(m_lock);
            a = m_answers;
        }
        for (;;) {
            uint8_t head[protocol::kPacketHeaderSize];
            if (!ReadAll(fd, head, sizeof head)) return;
            const protocol::PacketHeader h = protocol::read_header(head);
            if (h.body_length > kMaxRequestBody) return;
            std::vector<uint8_t> body(h.body_length);
            if (!ReadAll(fd, body.data(), body.size())) return;
            switch (h.message_id) {
                case protocol::LOGIN_REQ:
                    if (!Send(fd, protocol::LOGIN_RSP, 0, a.login) || a.login.size() >= 200) {
                        ::shutdown(fd, SHUT_RDWR);
                        return;
                    }
                    break;
                case protocol::MONITOR_REQ:
                    if (!Send(fd, protocol::MONITOR_RSP, 0, a.monitor)) return;
                    break;
                case protocol::MONITOR_CLAIM_REQ:
                    if (!Send(fd, protocol::MONITOR_CLAIM_RSP, h.channel, a.claim)) return;
                    if (!Send(fd, protocol::MONITOR_CLAIM_DATA, h.channel, a.data)) return;
                    break;
                default:
                    break;
            }
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    Answers m_answers;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};

struct Seen {
    std::atomic<DevClientHandle> expected{0};
    std::atomic<int> foreign{0};
};

int OnData(DevClientHandle live, int32_t, const uint8_t* data, int32_t length, void* user) {
    auto* seen = static_cast<Seen*>(user);
    const DevClientHandle expected = seen->expected.load();
    if ((expected != 0 && live != expected) || length < 0 || (length > 0 && data == nullptr)) {
        seen->foreign.fetch_add(1);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Device device;
    static const bool started = DevClient_Init(nullptr, nullptr) == 1;
    Check(started);
    device.Begin(Split(data, size));
    DevClientDeviceInfo info{};
    int32_t reason = -1;
    const DevClientHandle login =
        DevClient_Login("127.0.0.1", device.Port(), "admin", "fuzz-pw", &info, &reason);
    if (login == 0) {
        Check(DevClient_GetLastError() != 0);
    } else {
        Check(info.channelCount >= 0 && info.channelCount <= 1024);
        Seen seen;
        const int32_t channel = info.channelCount >= 1 ? 1 : 0;
        const DevClientHandle live =
            DevClient_StartRealPlayWithCallback(login, channel, 0, 0, &OnData, &seen);
        if (live != 0) {
            seen.expected.store(live);
            DevClient_StopRealPlay(live);
        } else {
            Check(DevClient_GetLastError() != 0);
        }
        Check(seen.foreign.load() == 0);
        DevClient_Logout(login);
    }
    device.End();
    return 0;
}
