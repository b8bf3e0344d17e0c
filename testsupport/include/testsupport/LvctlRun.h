#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/TestFiles.h"

namespace lvctl_test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;  // added to a clean environment
    std::function<bool()> terminateWhen;  // SIGTERM once this answers true (asked every 50 ms)
};

// Runs lvctl with args (stdin from /dev/null) and collects its output.
RunResult RunLvctl(const std::vector<std::string>& args, const RunOptions& options = {});

using test_files::ReadFile;
using test_files::TempPath;
using test_files::WriteFile;

}  // namespace lvctl_test
