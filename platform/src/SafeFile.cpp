/*
 * Opens a file, judges it by its open descriptor and reads it whole into a string. Open goes from
 * the path to the kind, size, owner and mode of what was opened, and the first test that fails
 * sets error and ends it. A file that passes takes its size limit along to ReadAll, which counts
 * the bytes again as it reads. The object owns the descriptor until it is moved from, released or
 * destroyed.
 */
#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {

namespace {

const char* KindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a file";
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

SafeFile::~SafeFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// The source is left with -1, so the descriptor is closed by one destructor and not by two.
SafeFile::SafeFile(SafeFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_stream(other.m_stream),
      m_size(other.m_size),
      m_maxBytes(other.m_maxBytes) {}

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_stream = other.m_stream;
        m_size = other.m_size;
        m_maxBytes = other.m_maxBytes;
    }
    return *this;
}

int SafeFile::Release() { return std::exchange(m_fd, -1); }

SafeFile SafeFile::Open(const std::string& path, const SafeFileRules& rules, std::string& error) {
    SafeFile file;
    // A zero byte inside the path would end c_str() early, and open would see a shorter path than
    // the caller gave.
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "no such file";
        return file;
    }
    // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the process.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (rules.refuseSymlink) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    struct stat st {};
    if (fd < 0 && errno == ENXIO && ::stat(path.c_str(), &st) == 0) {
        // A socket cannot be opened at all; its kind says more than the errno.
        error = std::string(KindName(st.st_mode)) + ", not a regular file";
        return file;
    }
    if (fd < 0) {
        error = errno == ELOOP && rules.refuseSymlink ? "a symbolic link, not a regular file"
                                                      : std::strerror(errno);
        return file;
    }
    // From here file owns the descriptor, so the refusals below close it simply by returning
    // another, empty SafeFile.
    file.m_fd = fd;
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return SafeFile();
    }
    const bool regular = S_ISREG(st.st_mode);
    const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
    if (!regular && !(stream && rules.streamAllowed)) {
        error = std::string(KindName(st.st_mode)) + ", not a regular file";
        return SafeFile();
    }
    // A stream has no size to test here; its limit is applied while ReadAll reads.
    if (regular && static_cast<uint64_t>(st.st_size) > rules.maxBytes) {
        error = "larger than " + std::to_string(rules.maxBytes) + " bytes";
        return SafeFile();
    }
    if ((rules.secret || rules.trusted) && st.st_uid != ::getuid() && st.st_uid != 0) {
        error = "owned by user " + std::to_string(st.st_uid) + ", not by the user running this (" +
                std::to_string(::getuid()) + ") or root";
        return SafeFile();
    }
    // 022 is the write bit of group and other: 0644 passes, 0664 leaves 020 and is refused.
    if (rules.trusted && (st.st_mode & 022) != 0) {
        error = "mode " + ModeText(st.st_mode) + " lets others change it";
        return SafeFile();
    }
    if (rules.secret) {
        // 077 covers every group and other bit: 0600 passes, 0640 leaves 040 and is refused.
        if ((st.st_mode & 077) != 0) {
            error =
                "mode " + ModeText(st.st_mode) + " lets others read or change it (make it 0600)";
            return SafeFile();
        }
    }
    // Checked: reads from a stream wait for data as any reader's do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.m_stream = !regular;
    file.m_size = regular ? static_cast<uint64_t>(st.st_size) : 0;
    file.m_maxBytes = rules.maxBytes;
    return file;
}

bool SafeFile::ReadAll(std::string& content, std::string& error) {
    content.clear();
    if (m_fd < 0) {
        error = "not open";
        return false;
    }
    // A regular file may grow after fstat: one byte past the limit tells.
    const uint64_t want = m_maxBytes + 1;
    // The size only saves reallocations; the loop below reads to the end whatever it says.
    if (!m_stream) content.reserve(static_cast<size_t>(m_size));
    char buffer[16 * 1024];
    // With a limit of 10 bytes want is 11: a 10-byte file ends at the read that returns 0 and is
    // accepted, a longer one stops at 11 bytes and is refused below.
    while (content.size() < want) {
        const size_t ask =
            static_cast<size_t>(std::min<uint64_t>(sizeof buffer, want - content.size()));
        const ssize_t n = ::read(m_fd, buffer, ask);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            std::memset(buffer, 0, sizeof buffer);
            std::fill(content.begin(), content.end(), '\0');
            content.clear();
            return false;
        }
        // End of the file or, for a FIFO, no writer left.
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    std::memset(buffer, 0, sizeof buffer);
    if (content.size() > m_maxBytes) {
        std::fill(content.begin(), content.end(), '\0');
        content.clear();
        error = "larger than " + std::to_string(m_maxBytes) + " bytes";
        return false;
    }
    return true;
}

bool ReadSafeFile(const std::string& path, const SafeFileRules& rules, std::string& content,
                  std::string& error) {
    SafeFile file = SafeFile::Open(path, rules, error);
    // When Open refuses, ReadAll is not run, so error keeps Open's reason instead of becoming "not
    // open".
    return file.IsOpen() && file.ReadAll(content, error);
}

}  // namespace platform
