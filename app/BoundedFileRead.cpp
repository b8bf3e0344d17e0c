/*
 * Opens the path without waiting, checks what was opened, and reads it up to one byte past the
 * limit. The checks use the descriptor, not the path, so the file tested is the file read even if
 * the path is replaced meanwhile.
 */
#include "app/BoundedFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

BoundedRead ReadBoundedRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string& why) {
    out.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file is its own answer and leaves why as the caller passed it.
        if (errno == ENOENT) return BoundedRead::kMissing;
        why = std::strerror(errno);
        return BoundedRead::kRefused;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        why = "is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        ok = true;
    }
    if (ok) {
        // The size may change while reading: never take more than the limit.
        out.resize(maxBytes + 1);
        size_t got = 0;
        // A read may return fewer bytes than asked for, so the loop runs until end of file or a
        // full buffer.
        while (got < out.size()) {
            const ssize_t n = ::read(fd, &out[got], out.size() - got);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        // The spare byte exposes a file that grew: with a limit of 10, got 10 passes and got 11 is
        // refused.
        if (ok && got > maxBytes) {
            why = "is larger than " + std::to_string(maxBytes) + " bytes";
            ok = false;
        }
        out.resize(ok ? got : 0);
    }
    ::close(fd);
    return ok ? BoundedRead::kRead : BoundedRead::kRefused;
}
