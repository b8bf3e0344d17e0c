#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/HostResolver.h"

namespace {

using platform::HostResolver;

struct Lookup {
    const char* name;
    std::string host;
    bool ok;
    const char* address;  // what comes back; null: anything dotted that starts with prefix
    const char* prefix;
};

// Runs the lookups in a child process inside a network namespace of its own, so a name the
// system files do not know can never become a query that leaves the machine. Answers the number
// of lookups that did not give what the table says, or -1 when no such namespace can be made.
int FailedLookupsWithoutNetwork(const Lookup* lookups, size_t count) {
    const pid_t child = fork();
    if (child < 0) return -2;
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(255);
        int failed = 0;
        for (size_t i = 0; i < count; ++i) {
            const Lookup& l = lookups[i];
            std::string address = "unchanged";
            std::string error;
            const bool ok = HostResolver::ResolveIpv4(l.host, address, error);
            bool right = ok == l.ok;
            if (ok && l.address != nullptr) right = right && address == l.address;
            if (ok && l.prefix != nullptr)
                right = right && address.rfind(l.prefix, 0) == 0 &&
                        HostResolver::IsDottedIpv4(address.c_str());
            if (!ok) right = right && address == "unchanged" && !error.empty();
            if (!right) ++failed;
        }
        _exit(failed > 100 ? 100 : failed);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    const int code = WEXITSTATUS(status);
    return code == 255 ? -1 : code;
}

TEST(HostResolver, AnswersLiteralsAsTheyAreAndNamesAsDottedAddresses) {
    const std::string longName(HostResolver::kMaxHostLength + 1, 'a');
    const Lookup lookups[] = {
        {"dotted loopback", "127.0.0.1", true, "127.0.0.1", nullptr},
        {"dotted, no lookup", "192.0.2.7", true, "192.0.2.7", nullptr},
        {"host name from the system files", "localhost", true, nullptr, "127."},
        {"unknown name", "no-such-host.invalid", false, nullptr, nullptr},
        {"empty", "", false, nullptr, nullptr},
        {"over-long", longName, false, nullptr, nullptr},
        {"over-long dotted", "127.0.0.1" + std::string(HostResolver::kMaxHostLength, ' '), false,
         nullptr, nullptr},
        {"NUL inside", std::string("localhost\0.invalid", 18), false, nullptr, nullptr},
    };
    // Each row alone, so a failure names it.
    for (const Lookup& l : lookups) {
        const int failed = FailedLookupsWithoutNetwork(&l, 1);
        if (failed == -1) GTEST_SKIP() << "no network namespace can be made here";
        EXPECT_EQ(failed, 0) << l.name;
    }
}

TEST(HostResolver, LiteralsNeedNoResolver) {
    // In this process (no namespace): a literal must come back without any lookup.
    std::string address;
    std::string error;
    ASSERT_TRUE(HostResolver::ResolveIpv4("10.1.2.3", address, error)) << error;
    EXPECT_EQ(address, "10.1.2.3");
}

TEST(HostResolver, TellsDottedIpv4FromEverythingElse) {
    const struct {
        const char* text;
        bool dotted;
    } cases[] = {
        {"1.2.3.4", true},     {"255.255.255.255", true}, {"0.0.0.0", true},
        {"1.2.3", false},      {"256.1.1.1", false},      {"1.2.3.4 ", false},
        {"localhost", false},  {"::1", false},            {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostResolver::IsDottedIpv4(c.text), c.dotted) << (c.text ? c.text : "(null)");
}

}  // namespace
