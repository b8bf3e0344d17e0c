#include "tools/lvctl/StreamFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace lvctl {
namespace {
struct FileCloser {
    void operator()(FILE* f) const {
        if (f != stdin) std::fclose(f);
    }
};
}  // namespace

bool ParseCount(const char* text, long& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > kMaxCount) return false;
    value = v;
    return true;
}

bool FeedStreamFile(const char* path, CFramePipeline& pipeline, const char* command) {
    const bool useStdin = std::strcmp(path, "-") == 0;
    std::unique_ptr<FILE, FileCloser> file(useStdin ? stdin : std::fopen(path, "rb"));
    if (!file) {
        std::fprintf(stderr, "lvctl %s: cannot open %s: %s\n", command, path, std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    while (!pipeline.Stopped()) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) pipeline.Input(buffer.data(), n);
        if (n < buffer.size()) {
            if (std::ferror(file.get())) {
                std::fprintf(stderr, "lvctl %s: cannot read %s\n", command, path);
                return false;
            }
            break;
        }
    }
    pipeline.Finish();
    return true;
}

}  // namespace lvctl
