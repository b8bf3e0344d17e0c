/*
 * Replaces a file's whole content by way of a temporary file beside it, which is written, flushed
 * and closed before rename gives it the final name. Until that rename the old file is untouched,
 * and a step that fails before it removes the temporary file and is named in why.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

bool Fail(std::string* why, const char* step, int error) {
    if (why != nullptr) *why = std::string(step) + ": " + std::strerror(error);
    return false;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "conf" gives ".", "/conf" gives "/" and "etc/conf" gives "etc".
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         std::string* why) {
    // The same folder means the same file system, which rename needs. mkostemp fills in the X's in
    // this buffer.
    std::vector<char> temp(path.begin(), path.end());
    for (char c : std::string(".XXXXXX")) temp.push_back(c);
    temp.push_back('\0');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail(why, "cannot create a temporary file", errno);
    int error = 0;
    const char* step = nullptr;
    if (::fchmod(fd, mode) != 0) {
        error = errno, step = "cannot set its mode";
    } else if (!WriteAll(fd, bytes)) {
        error = errno, step = "cannot be written";
    } else if (::fsync(fd) != 0) {
        error = errno, step = "cannot be flushed";
    }
    // Closed after a failed step too, but that first failure stays the one reported.
    if (::close(fd) != 0 && step == nullptr) error = errno, step = "cannot be closed";
    if (step == nullptr && ::rename(temp.data(), path.c_str()) != 0) {
        error = errno, step = "cannot replace the file";
    }
    if (step != nullptr) {
        ::unlink(temp.data());
        return Fail(why, step, error);
    }
    // Flushing the folder makes the rename itself durable; the result does not depend on it.
    const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace platform
