#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// A file in a fresh temporary directory of this test process.
std::string TempPath(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace lvctl_test
