/*
 * Helpers for commands that write a result: one settles the container format, one opens the
 * descriptor, and one pushes bytes through it. The first two report their own failures on stderr,
 * while WriteFully leaves that to its caller through errno.
 */
#include "tools/lvctl/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lvctl {

bool ChooseOutputFormat(const char* command, const std::string& name, const std::string& output,
                        MuxFormat fallback, MuxFormat& format) {
    // An explicit name beats the extension: "ts" with out.mkv gives ts.
    if (!name.empty()) {
        if (ParseMuxFormat(name, format)) return true;
        std::fprintf(stderr, "lvctl %s: --format must be private, es, ts, mkv or mp4\n", command);
        return false;
    }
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

bool WriteFully(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            // An interrupted write took no bytes, so p and n still describe what remains.
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace lvctl
