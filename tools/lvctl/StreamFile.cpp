/*
 * Parses option counts strictly and pumps a file into the frame pipeline in 64 KiB blocks. The
 * pipeline steers the loop: it ends the reading by reporting itself stopped, and its stream kind
 * decides whether the signature limit still applies.
 */
#include "tools/lvctl/StreamFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "InputFile.h"

namespace lvctl {

bool ParseCount(const char* text, long& value) {
    // strtol would accept leading spaces and a sign, so the first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // Overflow is reported through errno, which strtol does not clear on success.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > kMaxCount) return false;
    value = v;
    return true;
}

bool FeedStreamFile(const char* path, CFramePipeline& pipeline, const char* command) {
    const InputHandle file = OpenInput(command, path, true);
    if (!file) return false;
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0) {
        std::fprintf(stderr, "lvctl %s: cannot read %s: %s\n", command, path, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "lvctl %s: cannot read %s: it is a directory\n", command, path);
        return false;
    }
    const bool device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t total = 0;
    while (!pipeline.Stopped()) {
        // Tested before each read: with full blocks, 256 reads reach the 16777216 bytes.
        if (pipeline.StreamKind() == kStreamKindNone && total >= kMaxBytesBeforeSignature) {
            std::fprintf(stderr,
                         "lvctl %s: no known stream signature in the first %llu bytes of %s\n",
                         command, static_cast<unsigned long long>(kMaxBytesBeforeSignature), path);
            return false;
        }
        if (device && total >= kMaxDeviceFileBytes) {
            std::fprintf(stderr, "lvctl %s: %s is a device: stopped after %llu bytes\n", command,
                         path, static_cast<unsigned long long>(kMaxDeviceFileBytes));
            return false;
        }
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        total += n;
        if (n > 0) pipeline.Input(buffer.data(), n);
        // fread comes back short only at the end of the input or on an error, and ferror tells the
        // two apart.
        if (n < buffer.size()) {
            if (std::ferror(file.get())) {
                std::fprintf(stderr, "lvctl %s: cannot read %s\n", command, path);
                return false;
            }
            break;
        }
    }
    // Reached at the end of input and when the pipeline stopped by itself; the error returns above
    // skip it.
    pipeline.Finish();
    return true;
}

}  // namespace lvctl
