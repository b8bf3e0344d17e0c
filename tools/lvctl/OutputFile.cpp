/*
 * Picks the container format for an output, opens the descriptor and writes whole buffers to it.
 * NonBlockingOutput and WriteFully work as a pair: the first makes a slow reader show up as
 * EAGAIN, and the second then waits in short steps, looking at the abandon flag between them.
 */
#include "tools/lvctl/OutputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lvctl {

bool ChooseOutputFormat(const char* command, const std::string& name, const std::string& output,
                        MuxFormat fallback, MuxFormat& format) {
    if (!name.empty()) {
        if (ParseMuxFormat(name, format)) return true;
        std::fprintf(stderr, "lvctl %s: --format must be private, es, ts, mkv or mp4\n", command);
        return false;
    }
    // The "-" test comes first, so stdout takes the fallback without its name being searched for
    // an extension.
    if (output == "-" || !MuxFormatForPath(output, format)) format = fallback;
    return true;
}

int OpenOutput(const char* command, const std::string& output) {
    if (output == "-") return STDOUT_FILENO;
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "lvctl %s: cannot create %s: %s\n", command, output.c_str(),
                     std::strerror(errno));
    }
    return fd;
}

bool WriteFully(int fd, const void* data, size_t n, const std::atomic<bool>* abandon) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            // A reader that does not read: wait for room, a tenth of a second at a time, so
            // that a stop is seen soon.
            if (abandon != nullptr && abandon->load()) {
                errno = ECANCELED;
                return false;
            }
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            continue;
        }
        // A short write only moves the window: of 10000 bytes with 4096 taken, 5904 remain for the
        // next round.
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

NonBlockingOutput::NonBlockingOutput(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return;
    const int flags = fcntl(fd, F_GETFL);
    // A descriptor that is already non-blocking keeps m_fd at -1, so the destructor leaves its
    // flags as they were found.
    if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        m_fd = fd;
        m_flags = flags;
    }
}

NonBlockingOutput::~NonBlockingOutput() {
    if (m_fd >= 0) fcntl(m_fd, F_SETFL, m_flags);
}

}  // namespace lvctl
