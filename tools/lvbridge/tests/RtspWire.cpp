/*
 * A bare RTSP client over a TCP socket, with helpers to take answers apart and to sign requests.
 * Send writes a request as given, and Response cuts one whole answer out of the receive buffer,
 * which it shares with ClosedWithin. A test reads the challenge with HeaderOf and AuthParams, then
 * hands its realm and nonce to DigestAuthorization for the next request. A failed connection
 * leaves the descriptor at -1, which each method checks before it uses the socket.
 */
#include "RtspWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace lvbridge_test {

// The socket is bound to from first, so the server sees that address as the client's; the local
// port stays 0 and the kernel picks one. The connection itself goes to loopback.
RtspWire::RtspWire(int port, const std::string& from) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

RtspWire::~RtspWire() {
    if (m_fd >= 0) close(m_fd);
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into a false result instead of a SIGPIPE that would end the test process.
bool RtspWire::Send(const std::string& bytes) {
    size_t at = 0;
    while (m_fd >= 0 && at < bytes.size()) {
        const ssize_t n = send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

// Gives one answer, head and body, or an empty string on time-out, close or error. The buffer is
// examined before the socket, so an answer that came along with an earlier one is returned without
// waiting.
std::string RtspWire::Response(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_fd >= 0) {
        const size_t head = m_buffer.find("\r\n\r\n");
        if (head != std::string::npos) {
            const std::string length = HeaderOf(m_buffer.substr(0, head + 4), "Content-Length");
            // With the blank line found at 60 and a Content-Length of 10, the answer is 60 + 4 +
            // 10 = 74 bytes; without that header it ends at the blank line.
            const size_t total = head + 4 + (length.empty() ? 0 : std::stoul(length));
            if (m_buffer.size() >= total) {
                std::string response = m_buffer.substr(0, total);
                // Bytes past this answer stay for the next call.
                m_buffer.erase(0, total);
                return response;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return {};
        pollfd p{m_fd, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the remaining time decides.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        m_buffer.append(buffer, static_cast<size_t>(n));
    }
    return {};
}

// True as soon as the peer closes or the connection fails, and also if there never was one. Data
// that comes meanwhile does not count as a close and is kept for Response.
bool RtspWire::ClosedWithin(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
        m_buffer.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// "RTSP/1.0 " is 9 characters, so the three digits are at 9 to 11 and 12 characters are needed.
// Anything else gives 0, the empty string of a timed-out Response included.
int StatusOf(const std::string& response) {
    if (response.rfind("RTSP/1.0 ", 0) != 0 || response.size() < 12) return 0;
    return std::atoi(response.substr(9, 3).c_str());
}

// The search starts after the status line and stops at the blank line, so a body is never taken
// for headers. The first match wins; a missing header gives an empty string.
std::string HeaderOf(const std::string& response, const std::string& name) {
    size_t at = response.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        const size_t end = response.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        const std::string line = response.substr(start, end - start);
        const size_t colon = line.find(':');
        // Header names match in any case. The length test is needed because only colon characters
        // are compared: "Content: x" would otherwise pass for Content-Length.
        if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), colon) == 0 &&
            colon == name.size()) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            return line.substr(v);
        }
        at = end;
    }
    return {};
}

// Skips the scheme word, then reads key=value pairs: Digest realm="a, b", stale=FALSE gives realm
// as a, b and stale as FALSE. An empty value gives an empty map.
std::map<std::string, std::string> AuthParams(const std::string& value) {
    std::map<std::string, std::string> params;
    size_t at = value.find(' ');
    while (at != std::string::npos && at < value.size()) {
        while (at < value.size() && (value[at] == ' ' || value[at] == ',')) ++at;
        const size_t eq = value.find('=', at);
        if (eq == std::string::npos) break;
        const std::string key = value.substr(at, eq - at);
        std::string v;
        size_t next;
        // A quoted value runs to its closing quote, so commas inside it do not split it.
        if (eq + 1 < value.size() && value[eq + 1] == '"') {
            const size_t close = value.find('"', eq + 2);
            v = value.substr(eq + 2, close - eq - 2);
            next = close == std::string::npos ? close : close + 1;
        } else {
            next = value.find(',', eq + 1);
            v = value.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
        }
        params[key] = v;
        at = next;
    }
    return params;
}

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits for each byte keep leading zeros (10 becomes 0a), so an MD5 is always 32
        // characters.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Builds the header's value, not its name. The method and uri must be those of the request it goes
// with, as both enter the hash. An nc of 0 selects the older form without qop; any other value is
// the request count for this nonce.
std::string DigestAuthorization(const std::string& user, const std::string& password,
                                const std::string& realm, const std::string& nonce,
                                const std::string& method, const std::string& uri, unsigned nc) {
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    std::string value = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" +
                        nonce + "\", uri=\"" + uri + "\"";
    if (nc == 0) return value + ", response=\"" + Md5Hex(ha1 + ":" + nonce + ":" + ha2) + "\"";
    char count[9];
    // Eight hex digits and the terminator fill the 9 bytes: nc 1 becomes 00000001. The same text
    // goes into the header and the hash, which must agree.
    std::snprintf(count, sizeof count, "%08x", nc);
    const std::string cnonce = "0a4f113b";
    return value + ", qop=auth, nc=" + count + ", cnonce=\"" + cnonce + "\", response=\"" +
           Md5Hex(ha1 + ":" + nonce + ":" + count + ":" + cnonce + ":auth:" + ha2) + "\"";
}

}  // namespace lvbridge_test
