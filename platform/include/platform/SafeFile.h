#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What a file must be before it is read.
struct SafeFileRules {
    // Larger files are refused; a stream is read up to this many bytes and refused past them.
    uint64_t maxBytes = 1024 * 1024;
    // A secret (password, account list): owned by the running user or root, and no group or
    // other permission bits.
    bool secret = false;
    // A file that steers a program (a configuration): owned by the running user or root, and
    // no group or other write bits.
    bool trusted = false;
    // FIFOs, sockets and character devices are taken (a command that reads a stream);
    // otherwise only regular files are.
    bool streamAllowed = false;
    // A symbolic link as the last part of the path is refused.
    bool refuseSymlink = false;
};

// One file opened for reading without ever blocking on the open (O_NONBLOCK: a FIFO without a
// writer, a device) and checked on the descriptor it is read through (fstat), so a file
// swapped between check and read is never read. Every program reads its configurations,
// secrets and inputs through it.
class SafeFile {
public:
    SafeFile() = default;
    ~SafeFile();
    SafeFile(SafeFile&& other) noexcept;
    SafeFile& operator=(SafeFile&& other) noexcept;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Opens and checks path; on a refusal the result is not open and error says why in a few
    // words ("a FIFO, not a regular file"). The descriptor blocks again once checked.
    static SafeFile Open(const std::string& path, const SafeFileRules& rules, std::string& error);

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Hands the descriptor over (to fdopen); the object is closed after it.
    int Release();
    bool IsStream() const { return m_stream; }
    uint64_t Size() const { return m_size; }

    // The whole file, at most the rules' maxBytes; false with error when it is longer or a
    // read fails.
    bool ReadAll(std::string& content, std::string& error);

private:
    int m_fd = -1;
    bool m_stream = false;
    uint64_t m_size = 0;
    uint64_t m_maxBytes = 0;
};

// Open and ReadAll in one call.
bool ReadSafeFile(const std::string& path, const SafeFileRules& rules, std::string& content,
                  std::string& error);

}  // namespace platform
