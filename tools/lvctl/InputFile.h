#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace lvctl {

struct InputCloser {
    void operator()(FILE* f) const {
        if (f != nullptr && f != stdin) std::fclose(f);
    }
};
using InputHandle = std::unique_ptr<FILE, InputCloser>;

// An input file of a command: "-" is stdin; a named path must be a regular file or a pipe
// (FIFO, socket), and a character device only where devicesAllowed (the reader bounds it). Opened
// without blocking and checked on its descriptor. Null after one line "lvctl COMMAND: cannot open
// PATH: why" on stderr.
InputHandle OpenInput(const char* command, const std::string& path, bool devicesAllowed);

}  // namespace lvctl
