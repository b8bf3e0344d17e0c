// lvbridge --check: one line per problem (each naming the file), exit 78; a good file passes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <sstream>

#include "BridgeFixture.h"
#include "testsupport/TestFiles.h"

namespace lvbridge_test {
namespace {

// An empty expected list stands for a configuration that must pass. Otherwise the number of
// needles is also the exact number of problem lines, so an extra or missing message fails the
// case.
struct CheckCase {
    const char* name;
    std::string config;                 // "{DIR}" stands for the folder of the secret files
    mode_t passwordMode;                // of cam.password
    std::vector<std::string> expected;  // one needle per problem line, in order
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The search resumes behind the inserted text. This matters when the replacement contains the
// pattern: turning "cam.password" into "{DIR}/cam.password" would otherwise find its own result
// again and never end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The base that most cases alter with one Replace, so that each differs from a valid file only in
// the point it tests. It names no user, so the good case also shows that "user" may be left out.
const std::string kGoodDevice =
    R"({"name": "cam", "address": "127.0.0.1", "port": 34567, "password_file": "cam.password", "channels": [1, 2]})";

class BridgeConfigCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BridgeConfigCheckTest, OneLinePerProblem) {
    const CheckCase& c = GetParam();
    // Counts across the cases run in this process, giving each a folder of its own; no case sees
    // files or modes left by another.
    static int folder = 0;
    const std::string dir = test_files::TempPath("check" + std::to_string(++folder));
    mkdir(dir.c_str(), 0700);
    test_files::WriteFile(dir + "/cam.password", "kelpo\n");
    // Set explicitly after writing, so the mode does not depend on the umask and a read-only 0400
    // file can still be filled first.
    chmod((dir + "/cam.password").c_str(), c.passwordMode);
    test_files::WriteFile(dir + "/clients", "viewer:secret\n");
    chmod((dir + "/clients").c_str(), 0600);
    const std::string config = dir + "/lvbridge.json";
    // Written after the secret files because the absolute-path case needs the real folder in place
    // of {DIR}; the other cases have no such marker and stay unchanged.
    test_files::WriteFile(config, Replace(c.config, "{DIR}", dir));

    std::string out;
    std::string err;
    const int status = RunProgram({LVBRIDGE_PATH, "--check", "--config", config}, 30000, out, err);
    std::vector<std::string> lines;
    std::istringstream in(err);
    // Problems are expected on stderr only, so its line count is the problem count, and any stray
    // message there fails the case.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (c.expected.empty()) {
        EXPECT_EQ(status, 0) << err;
        // kGoodDevice lists channels 1 and 2, and the clients file has one line, which gives the
        // counts 1, 2 and 1.
        EXPECT_NE(out.find("ok, 1 devices, 2 channels, 1 client accounts"), std::string::npos)
            << out;
        EXPECT_TRUE(lines.empty()) << err;
        return;
    }
    EXPECT_EQ(status, 78);
    // Must be an assertion that ends the test, since the loop below uses the index of a printed
    // line to read the expected list.
    ASSERT_EQ(lines.size(), c.expected.size()) << err;
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start, so this requires the full path of the
        // configuration as the line's prefix.
        EXPECT_EQ(lines[i].rfind(config + ": ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(c.expected[i]), std::string::npos)
            << "line " << i << ": " << lines[i] << "\nwanted: " << c.expected[i];
    }
    // "kelpo" is the content of cam.password, and one case also puts it into the configuration
    // under an unknown field, so neither source may be echoed in a message.
    EXPECT_EQ(err.find("kelpo"), std::string::npos) << "a password in a message";
}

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
        CheckCase{"not_json", R"({"devices": [)", 0600, {"not valid JSON"}},
        CheckCase{"not_an_object", "[1, 2]", 0600, {"one JSON object"}},
        CheckCase{"nested_past_the_reader_limit", std::string(21, '[') + std::string(21, ']'), 0600,
                  {"not valid JSON"}},
        CheckCase{"control_characters_escaped",
                  R"({"clients_file": "clients", "devices": [)" +
                      Replace(kGoodDevice, "\"cam\"", "\"c\\u001b[2Jm\"") + R"(], "x\n\u0007": 1})",
                  0600,
                  {"unknown field \"x\\x0a\\x07\"", "(c\\x1b[2Jm)"}},
        CheckCase{
            "every_device_problem",
            R"({"clients_file": "clients", "devices": [{"name": "../etc", "address": "cam.example", "port": 70000, "password": "kelpo", "channels": [1, 1, 26]}]})",
            0600,
            {"\"name\" must be letters", "unknown field \"password\"",
             "\"address\" must be a dotted IPv4", "\"port\" must be a whole number",
             "missing \"password_file\"", "channel 1 is listed twice",
             "a channel must be a whole number from 1 to 25"}},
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

// Settings given wrong are usage errors with a message, before any file is read.
TEST(BridgeOptions, BadValuesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {{"--listen", "localhost"},
                                                         {"--listen", "127.0.0.1:99999"},
                                                         {"--status-listen", "0.0.0.0:8555"},
                                                         {"--linger", "-1"},
                                                         {"--linger", "soon"},
                                                         {"--frobnicate"}};
    for (const auto& args : cases) {
        // A fresh argument list and process per entry, so one bad option cannot hide another;
        // args[0] tells which option failed.
        std::vector<std::string> argv = {LVBRIDGE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        std::string err;
        EXPECT_EQ(RunProgram(argv, 10000, out, err), 64) << args[0];
        EXPECT_NE(err.find("lvbridge: "), std::string::npos) << args[0];
    }
}

}  // namespace
}  // namespace lvbridge_test
