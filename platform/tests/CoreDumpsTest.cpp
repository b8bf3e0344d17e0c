/*
 * Checks that DisableCoreDumps clears the dumpable flag and sets both core limits to 0, working in
 * a forked child that reports through its exit code.
 */
#include "platform/CoreDumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child, so that the test process itself stays dumpable: the exit code carries each check.
TEST(CoreDumps, DisabledForGoodInTheCallingProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each failed check sets its own bit, so an exit code of 6 means still dumpable and a core
        // limit other than 0.
        int bits = 0;
        if (!platform::DisableCoreDumps()) bits |= 1;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) bits |= 2;
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) bits |= 4;
        const rlimit raise{1024, 1024};
        // Raising a hard limit takes privilege, so a refusal is expected here; success sets bit 8.
        if (::setrlimit(RLIMIT_CORE, &raise) == 0) bits |= 8;
        ::_exit(bits);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: still dumpable, 4: core limit not 0, 8: limit raised again";
}

}  // namespace
