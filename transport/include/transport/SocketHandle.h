#pragma once

#include <unistd.h>

namespace transport {

// Owns one socket descriptor; -1 means none.
class SocketHandle {
public:
    SocketHandle() = default;
    ~SocketHandle() { Close(); }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    // Closes the descriptor if there is one; answers close's result (0 when there was none).
    int Close() {
        if (m_fd < 0) return 0;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd = -1;
};

}  // namespace transport
