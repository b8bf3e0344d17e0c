#include "testsupport/LvctlRun.h"

#include <cstdlib>
#include <utility>

#include "testsupport/ChildProcess.h"

namespace lvctl_test {

RunResult RunLvctl(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = {LVCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // A clean environment: no password or default password leaks in from the caller's. The
    // sanitizers' settings pass through, so the child reports (and halts) as the test does.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);

    testsupport::ChildRun run = testsupport::RunChild(argv, env, options.terminateWhen);
    RunResult result;
    result.status = run.status;
    result.out = std::move(run.out);
    result.err = std::move(run.err);
    return result;
}

}  // namespace lvctl_test
