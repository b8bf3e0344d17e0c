// Quiet by default: the library's debug lines reach stderr only with -v (or LIVEVIEW_DEBUG=1),
// the errors the user must see always do.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "testsupport/LvctlRun.h"
#include "testsupport/SimProcess.h"

namespace lvctl_test {
namespace {

using devclient_test::SimProcess;

constexpr const char* kSecret = "s3cret-pass";

TEST(LvctlVerbose, DebugLinesOnlyWhenAskedFor) {
    // A device that never answers the login: reading the empty answer after the 10 s wait makes
    // the binders' debug lines. The runs go at once, so the test waits those 10 s only once.
    SimProcess sim({"--no-login-answer"}, {{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}});
    ASSERT_TRUE(sim.Start());
    const std::string port = std::to_string(sim.Port());
    const std::string failure =
        "login failed (reason 0, error 0x8000006C): The device did not answer the login";
    const std::string debugLine = "1111111111 stream:";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        bool debug;
    };
    const std::vector<Case> cases = {
        {{"info", "127.0.0.1", "--port", port}, {}, false},
        {{"info", "127.0.0.1", "--port", port, "-v"}, {}, true},
        {{"--verbose", "info", "127.0.0.1", "--port", port}, {}, true},
        {{"info", "127.0.0.1", "--port", port}, {{"LIVEVIEW_DEBUG", "1"}}, true},
        {{"info", "127.0.0.1", "--port", port}, {{"LIVEVIEW_DEBUG", "0"}}, false},
    };
    std::vector<std::future<RunResult>> runs;
    for (const Case& c : cases) {
        RunOptions options;
        options.env = c.env;
        options.env.emplace_back("LIVEVIEW_PASSWORD", kSecret);
        runs.push_back(std::async(std::launch::async,
                                  [args = c.args, options] { return RunLvctl(args, options); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const RunResult r = runs[i].get();
        EXPECT_EQ(r.status, 69) << i << ": " << r.err;
        EXPECT_NE(r.err.find(failure), std::string::npos) << i << ": " << r.err;
        EXPECT_EQ(r.err.find(debugLine) != std::string::npos, cases[i].debug) << i << ": " << r.err;
    }
    EXPECT_NE(RunLvctl({"--help"}).out.find("--verbose"), std::string::npos);
}

}  // namespace
}  // namespace lvctl_test
