// lvbridge --check: one line per problem (each naming the file), exit 78; a good file passes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <sstream>

#include "BridgeFixture.h"
#include "testsupport/TestFiles.h"

namespace lvbridge_test {
namespace {

// Runs the lvbridge program as a child process and judges it by its exit status and output. The
// table test takes a CheckCase, builds a folder with a password file, a clients file and the
// configuration text, and compares stderr with the needles line by line, in order; an empty needle
// list means the configuration must pass. A second test turns one of these three files into a FIFO
// or directory, or changes its mode or owner, and a third passes bad options with no
// configuration. Many configurations are edits of kGoodDevice made with Replace, so the table
// depends on that constant's exact text.
struct CheckCase {
    const char* name;
    std::string config;                 // "{DIR}" stands for the folder of the secret files
    mode_t passwordMode;                // of cam.password
    std::vector<std::string> expected;  // one needle per problem line, in order
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it a failing case would be printed as a dump of the struct's bytes instead of
// its name.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The search goes on behind the inserted text, so a replacement that contains the needle is not
// replaced again. The needle must not be empty: it would match at every position and the loop
// would not end. A needle that does not occur leaves the text as it was, without an error.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

const std::string kGoodDevice =
    R"({"name": "cam", "address": "127.0.0.1", "port": 34567, "password_file": "cam.password", "channels": [1, 2]})";

class BridgeConfigCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BridgeConfigCheckTest, OneLinePerProblem) {
    const CheckCase& c = GetParam();
    // One counter serves all parameters, since TEST_P makes a single class with one test body: the
    // folders become check1, check2 and so on.
    static int folder = 0;
    const std::string dir = test_files::TempPath("check" + std::to_string(++folder));
    mkdir(dir.c_str(), 0700);
    test_files::WriteFile(dir + "/cam.password", "kelpo\n");
    // An explicit chmod sets the exact mode whatever the umask is. 0600 and 0400 are accepted by
    // the table below, 0644 is a problem of its own.
    chmod((dir + "/cam.password").c_str(), c.passwordMode);
    test_files::WriteFile(dir + "/clients", "viewer:secret\n");
    chmod((dir + "/clients").c_str(), 0600);
    const std::string config = dir + "/lvbridge.json";
    // Only configurations that need absolute paths hold the placeholder; the others go through
    // unchanged.
    test_files::WriteFile(config, Replace(c.config, "{DIR}", dir));

    std::string out;
    std::string err;
    const int status = RunProgram({LVBRIDGE_PATH, "--check", "--config", config}, 30000, out, err);
    std::vector<std::string> lines;
    std::istringstream in(err);
    // An empty line would count as a problem too, so stray output on stderr fails the case.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (c.expected.empty()) {
        EXPECT_EQ(status, 0) << err;
        // The summary is fixed text, so a case with an empty needle list has to keep exactly one
        // device with two channels.
        EXPECT_NE(out.find("ok, 1 devices, 2 channels, 1 client accounts"), std::string::npos)
            << out;
        EXPECT_TRUE(lines.empty()) << err;
        return;
    }
    EXPECT_EQ(status, 78);
    // This has to be fatal: the loop below indexes the needles by line number, and with more lines
    // than needles it would read past the end of the vector.
    ASSERT_EQ(lines.size(), c.expected.size()) << err;
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // prefix is the configuration's path even when the problem lies in the password file.
        EXPECT_EQ(lines[i].rfind(config + ": ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(c.expected[i]), std::string::npos)
            << "line " << i << ": " << lines[i] << "\nwanted: " << c.expected[i];
    }
    // The word is the content of cam.password, and every_device_problem also gives it as the value
    // of an unknown field: the message may name the field but not repeat its value.
    EXPECT_EQ(err.find("kelpo"), std::string::npos) << "a password in a message";
}

// Names become test names, so they must be unique and hold only letters, digits and underscores.
// Needles follow the order in which problems are printed: unknown top-level fields come before
// those of a device. A second faulty device is renamed cam2, with the quotes in the needle so that
// cam.password stays untouched. In numbers_past_every_range the port is one above the largest
// signed 64-bit value, and the six bad channels give six lines, among them one below the smallest
// such value. The padding of too_large is 1100 * 1024 = 1126400 bytes, above the limit of 1048576.
INSTANTIATE_TEST_SUITE_P(
    Files, BridgeConfigCheckTest,
    ::testing::Values(
        CheckCase{
            "good", R"({"clients_file": "clients", "devices": [)" + kGoodDevice + "]}", 0600, {}},
        CheckCase{"absolute_paths",
                  R"({"clients_file": "{DIR}/clients", "devices": [)" +
                      Replace(kGoodDevice, "cam.password", "{DIR}/cam.password") + "]}",
                  0400,
                  {}},
        CheckCase{"host_names",
                  R"({"clients_file": "clients", "devices": [)" +
                      Replace(kGoodDevice, "127.0.0.1", "nvr-3.site.example") + "]}",
                  0600,
                  {}},
        CheckCase{
            "addresses_that_are_neither",
            R"({"clients_file": "clients", "devices": [)" +
                Replace(kGoodDevice, "127.0.0.1", "300.1.2.3") + ", " +
                Replace(Replace(kGoodDevice, "127.0.0.1", "-cam.example"), "\"cam\"", "\"cam2\"") +
                "]}",
            0600,
            {"(cam): \"address\" must be", "(cam2): \"address\" must be"}},
        CheckCase{
            "numbers_past_every_range",
            R"({"clients_file": "clients", "devices": [)" +
                Replace(kGoodDevice, "34567, ", "9223372036854775808, ") + ", " +
                Replace(Replace(kGoodDevice, "[1, 2]",
                                "[18446744073709551615, -9223372036854775809, 1.5, \"2\", "
                                "1e300, -1]"),
                        "\"cam\"", "\"cam2\"") +
                "]}",
            0600,
            {"(cam): \"port\" must be a whole number from 1 to 65535", "(cam2): a channel must be",
             "(cam2): a channel must be", "(cam2): a channel must be", "(cam2): a channel must be",
             "(cam2): a channel must be", "(cam2): a channel must be"}},
        CheckCase{"not_json", R"({"devices": [)", 0600, {"not valid JSON"}},
        CheckCase{"not_an_object", "[1, 2]", 0600, {"one JSON object"}},
        CheckCase{"nested_past_the_reader_limit",
                  std::string(21, '[') + std::string(21, ']'),
                  0600,
                  {"not valid JSON"}},
        CheckCase{"control_characters_escaped",
                  R"({"clients_file": "clients", "devices": [)" +
                      Replace(kGoodDevice, "\"cam\"", "\"c\\u001b[2Jm\"") + R"(], "x\n\u0007": 1})",
                  0600,
                  {"unknown field \"x\\x0a\\x07\"", "(c\\x1b[2Jm)"}},
        CheckCase{
            "every_device_problem",
            R"({"clients_file": "clients", "devices": [{"name": "../etc", "address": "cam..example", "port": 70000, "password": "kelpo", "channels": [1, 1, 26]}]})",
            0600,
            {"\"name\" must be letters", "unknown field \"password\"",
             "\"address\" must be a dotted IPv4 address or a host name",
             "\"port\" must be a whole number", "missing \"password_file\"",
             "channel 1 is listed twice", "a channel must be a whole number from 1 to 25"}},
        CheckCase{"password_file_readable_by_others",
                  R"({"clients_file": "clients", "devices": [)" + kGoodDevice + "]}",
                  0644,
                  {"mode 0644 lets others read"}},
        CheckCase{"missing_password_file",
                  R"({"clients_file": "clients", "devices": [)" +
                      Replace(kGoodDevice, "cam.password", "nowhere") + "]}",
                  0600,
                  {"No such file"}},
        CheckCase{"no_clients_file_and_bad_auth",
                  R"({"auth": "none", "devices": [)" + kGoodDevice + "]}",
                  0600,
                  {"\"auth\" must be \"digest\" or \"basic\"", "missing \"clients_file\""}},
        CheckCase{"duplicate_names_and_no_channels",
                  R"({"clients_file": "clients", "devices": [)" + kGoodDevice + ", " +
                      Replace(kGoodDevice, "[1, 2]", "[]") + "], \"extra\": 1}",
                  0600,
                  {"unknown field \"extra\"", "the name is used by another device",
                   "\"channels\" must be a list"}},
        CheckCase{"no_devices",
                  R"({"clients_file": "clients", "devices": []})",
                  0600,
                  {"\"devices\" must be a list of at least one device"}},
        CheckCase{"too_large",
                  R"({"clients_file": "clients", "devices": [)" + kGoodDevice + "], \"pad\": \"" +
                      std::string(1100 * 1024, 'x') + "\"}",
                  0600,
                  {"larger than 1048576 bytes"}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Whatever stands where a file should be is refused at once with its kind: a FIFO never
// blocks the check, a steering file others may change or a secret of another user never counts.
TEST(BridgeConfigFiles, OnlyTrustedRegularFilesAreRead) {
    // The kind selects one of the branches further down, and "dir" is a kind as well. A kind that
    // matches no branch would leave the named file absent.
    struct Case {
        const char* name;
        const char* file;  // which of the three is made odd
        const char* kind;  // fifo, mode0666, otheruser
        const char* needle;
    };
    const Case cases[] = {
        {"the configuration a FIFO", "lvbridge.json", "fifo", "a FIFO, not a regular file"},
        {"the clients file a FIFO", "clients", "fifo", "a FIFO, not a regular file"},
        {"the password file a FIFO", "cam.password", "fifo", "a FIFO, not a regular file"},
        {"the configuration a directory", "lvbridge.json", "dir", "a directory"},
        {"the configuration writable by all", "lvbridge.json", "mode0666", "mode 0666 lets others"},
        {"the clients file of another user", "clients", "otheruser", "owned by user 65534"},
        {"the password file of another user", "cam.password", "otheruser", "owned by user 65534"},
        {"the configuration of another user", "lvbridge.json", "otheruser", "owned by user 65534"},
    };
    static int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user takes root. GTEST_SKIP would leave the whole test, so the
        // case is passed over by hand and the others still run.
        if (std::string(c.kind) == "otheruser" && getuid() != 0) {
            std::printf("skipped without root: %s\n", c.name);
            continue;
        }
        // Each case needs a fresh folder, because mkfifo and mkdir below fail on a path that
        // exists. The prefix keeps these folders apart from those of the table test, whose counter
        // also starts at 1.
        const std::string dir = test_files::TempPath("files" + std::to_string(++folder));
        mkdir(dir.c_str(), 0700);
        const std::vector<std::pair<std::string, std::string>> contents = {
            {"cam.password", "kelpo\n"},
            {"clients", "viewer:secret\n"},
            {"lvbridge.json", R"({"clients_file": "clients", "devices": [)" + kGoodDevice + "]}"}};
        for (const auto& [name, text] : contents) {
            const std::string path = dir + "/" + name;
            // For a FIFO or a directory the path is left free, to be made below. For the mode and
            // owner cases the file is first written like the others, so that only the one property
            // differs.
            if (name != c.file || std::string(c.kind) == "mode0666" ||
                std::string(c.kind) == "otheruser") {
                test_files::WriteFile(path, text);
                // The configuration may be readable by others, the two secrets may not.
                chmod(path.c_str(), name == "lvbridge.json" ? 0644 : 0600);
            }
        }
        const std::string odd = dir + "/" + c.file;
        const std::string kind = c.kind;
        // Opening a FIFO for reading normally blocks until a writer comes, and none comes here, so
        // the refusal has to be made without such an open.
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo(odd.c_str(), 0600), 0);
        }
        // A directory can be opened for reading like a file; only the read fails.
        if (kind == "dir") {
            ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
        }
        if (kind == "mode0666") {
            ASSERT_EQ(chmod(odd.c_str(), 0666), 0);
        }
        // The mode stays as set above, and root can read the file whoever owns it, so only a check
        // of the owner can refuse it.
        if (kind == "otheruser") {
            ASSERT_EQ(chown(odd.c_str(), 65534, 65534), 0);
        }
        std::string out;
        std::string err;
        const int status = RunProgram(
            {LVBRIDGE_PATH, "--check", "--config", dir + "/lvbridge.json"}, 30000, out, err);
        EXPECT_EQ(status, 78) << err;
        // Here the needle may stand anywhere in stderr; the number of lines is not checked as it
        // is in the table test.
        EXPECT_NE(err.find(c.needle), std::string::npos) << err;
        EXPECT_EQ(err.find("kelpo"), std::string::npos) << err;
    }
}

// Settings given wrong are usage errors with a message, before any file is read.
TEST(BridgeOptions, BadValuesAreUsageErrors) {
    // No case names a configuration, so the refusal must come from the options alone. The status
    // address is refused although its form and port are valid.
    const std::vector<std::vector<std::string>> cases = {{"--listen", "localhost"},
                                                         {"--listen", "127.0.0.1:99999"},
                                                         {"--status-listen", "0.0.0.0:8555"},
                                                         {"--linger", "-1"},
                                                         {"--linger", "soon"},
                                                         {"--frobnicate"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv = {LVBRIDGE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        std::string err;
        // A usage error has its own status, 64, distinct from the 78 of a bad configuration.
        EXPECT_EQ(RunProgram(argv, 10000, out, err), 64) << args[0];
        EXPECT_NE(err.find("lvbridge: "), std::string::npos) << args[0];
    }
}

}  // namespace
}  // namespace lvbridge_test
