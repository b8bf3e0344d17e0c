/*
 * Opens a command's input through the platform's file rules and turns the checked descriptor into
 * a stdio stream. The character device test uses fstat on the open descriptor, so it judges the
 * very file that will be read.
 */
#include "InputFile.h"

#include <sys/stat.h>

#include "platform/SafeFile.h"

namespace lvctl {

InputHandle OpenInput(const char* command, const std::string& path, bool devicesAllowed) {
    if (path == "-") return InputHandle(stdin);
    platform::SafeFileRules rules;
    // Streams are bounded by the readers (signature, frame and device limits), not here.
    rules.maxBytes = UINT64_MAX - 1;
    rules.streamAllowed = true;
    std::string error;
    platform::SafeFile file = platform::SafeFile::Open(path, rules, error);
    struct stat st {};
    if (file.IsOpen() && !devicesAllowed && ::fstat(file.Fd(), &st) == 0 && S_ISCHR(st.st_mode)) {
        file = platform::SafeFile();
        error = "a character device, not a file or a pipe";
    }
    FILE* f = file.IsOpen() ? ::fdopen(file.Fd(), "rb") : nullptr;
    if (f == nullptr) {
        std::fprintf(stderr, "lvctl %s: cannot open %s: %s\n", command, path.c_str(),
                     error.c_str());
        return InputHandle();
    }
    // The FILE owns the descriptor now and closes it through InputCloser; the SafeFile must let go
    // of it first.
    file.Release();
    return InputHandle(f);
}

}  // namespace lvctl
