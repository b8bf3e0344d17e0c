// lvbridge's ONVIF settings: --check looks at the discovery interfaces, bad values are usage.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "BridgeFixture.h"
#include "testsupport/TestFiles.h"

namespace lvbridge_test {
namespace {

// One run of lvbridge --check: the options added to a good configuration, the exit status
// expected, and a text its stderr must hold. The what text only labels failures.
struct OptionCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* needle;  // in stderr ("" none)
};

TEST(BridgeOnvifOptions, CheckedAndRefusedAsTheyShouldBe) {
    const std::string dir = test_files::TempPath("onvifcheck");
    mkdir(dir.c_str(), 0700);
    test_files::WriteFile(dir + "/cam.password", "kelpo\n");
    // The mode is set explicitly, since chmod, unlike file creation, is not subject to the umask.
    chmod((dir + "/cam.password").c_str(), 0600);
    test_files::WriteFile(dir + "/clients", "viewer:secret\n");
    chmod((dir + "/clients").c_str(), 0600);
    const std::string config = dir + "/lvbridge.json";
    // Both files are named without a directory; they lie beside the configuration.
    test_files::WriteFile(config,
                          R"({"clients_file": "clients", "devices": [{"name": "cam", "address": )"
                          R"("127.0.0.1", "password_file": "cam.password", "channels": [1]}]})");
    // nosuch0 appears twice on purpose: it fails the check with 78 when discovery is on, and
    // passes with 0 when --onvif is off. Values or options that cannot be parsed give 64 instead.
    const OptionCase cases[] = {
        {"loopback discovery", {"--onvif-discovery", "lo"}, 0, ""},
        {"no such interface",
         {"--onvif-discovery", "lo,nosuch0"},
         78,
         "onvif discovery: no interface 'nosuch0' with an IPv4 address"},
        {"off: discovery is not looked at",
         {"--onvif", "off", "--onvif-discovery", "nosuch0"},
         0,
         ""},
        {"not a switch", {"--onvif", "maybe"}, 64, "--onvif must be on or off"},
        {"not an interface name",
         {"--onvif-discovery", "eth0,a b"},
         64,
         "'a b' is not an interface name"},
        {"no value", {"--onvif-discovery"}, 64, "unknown or incomplete option"},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> argv = {LVBRIDGE_PATH, "--check", "--config", config};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        std::string err;
        // A run that hangs is killed after 30 s and yields 137, which no case expects. EXPECT
        // rather than ASSERT lets the remaining cases run.
        EXPECT_EQ(RunProgram(argv, 30000, out, err), c.status) << c.what << ": " << err;
        if (*c.needle != '\0') {
            EXPECT_NE(err.find(c.needle), std::string::npos) << c.what << ": " << err;
        }
    }
}

}  // namespace
}  // namespace lvbridge_test
