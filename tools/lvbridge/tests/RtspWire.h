#pragma once

#include <map>
#include <string>

namespace lvbridge_test {

// One RTSP client connection of raw bytes, for requests no real client sends.
class RtspWire {
public:
    // Connects to 127.0.0.1:port (from the loopback address `from`, "127.0.0.1" by default).
    explicit RtspWire(int port, const std::string& from = "127.0.0.1");
    ~RtspWire();
    RtspWire(const RtspWire&) = delete;
    RtspWire& operator=(const RtspWire&) = delete;

    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& bytes);
    // One whole response (head and Content-Length body) within timeoutMs; "" when the
    // connection ended or nothing whole came.
    std::string Response(int timeoutMs = 10000);
    // True when the server closes the connection within timeoutMs (bytes before are dropped).
    bool ClosedWithin(int timeoutMs);
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_buffer;
};

// The status code of a response ("RTSP/1.0 401 ..."), 0 when there is none.
int StatusOf(const std::string& response);
// A header's value (first of that name, case-insensitive), "" when absent.
std::string HeaderOf(const std::string& response, const std::string& name);
// key="value" (or key=value) pairs of a challenge or an Authorization value.
std::map<std::string, std::string> AuthParams(const std::string& value);

std::string Md5Hex(const std::string& text);

// A Digest Authorization value for method and uri from the challenge's realm and nonce; with qop
// "auth" when nc > 0 (nc as 8 hex digits, a fixed cnonce).
std::string DigestAuthorization(const std::string& user, const std::string& password,
                                const std::string& realm, const std::string& nonce,
                                const std::string& method, const std::string& uri, unsigned nc);

}  // namespace lvbridge_test
