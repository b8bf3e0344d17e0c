// lvctl given inputs that are not what they claim to be: each ends with a file error and
// status 1, promptly, instead of being read for ever or taken for something else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testsupport/LvctlRun.h"
#include "testsupport/SimProcess.h"

namespace lvctl_test {
namespace {

using devclient_test::SimProcess;

TEST(LvctlBadInput, FilesThatAreNoStreamAreFileErrors) {
    const std::string dir = TempPath("a-directory");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string png = TempPath("out.png");
    const std::string mkv = TempPath("out.mkv");
    // Zeros past the signature limit: no stream, however long it would go on.
    const std::string zeros = TempPath("zeros.bin");
    WriteFile(zeros, std::string(17u * 1024 * 1024, '\0'));
    const std::string fifo = TempPath("input-fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"snapshot", "missing-file.h264", "--output", png}, "cannot open missing-file.h264"},
        {{"snapshot", dir, "--output", png}, "a directory, not a regular file"},
        {{"snapshot", "/dev/zero", "--output", png},
         "no known stream signature in the first 16777216 bytes"},
        {{"probe", "/dev/zero"}, "no known stream signature in the first 16777216 bytes"},
        {{"decode", "/dev/zero"}, "no known stream signature in the first 16777216 bytes"},
        {{"probe", dir}, "a directory, not a regular file"},
        {{"decode", dir}, "a directory, not a regular file"},
        {{"convert", "/dev/zero", mkv}, "cannot open /dev/zero: a character device, not a file"},
        {{"convert", dir, mkv}, "a directory, not a regular file"},
        {{"convert", zeros, mkv}, "no video frame in the first 16777216 bytes of " + zeros},
        // A FIFO no one writes to is an empty stream, at once, not a wait for ever.
        {{"probe", fifo}, "no known stream"},
        {{"convert", fifo, mkv}, "holds no video frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult r = RunLvctl(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("resolve"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("login"), std::string::npos) << r.err;
    }
    ::rmdir(dir.c_str());
    ::unlink(zeros.c_str());
    ::unlink(fifo.c_str());
}

// A password file that cannot be read whole never logs in (with an empty or a cut password).
TEST(LvctlBadInput, UnreadablePasswordFilesAreErrors) {
    SimProcess sim({}, {{"LIVEVIEW_DEFAULT_PASSWORD", ""}});
    ASSERT_TRUE(sim.Start());
    const std::string dir = TempPath("pw-directory");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string longFile = TempPath("pw-long");
    WriteFile(longFile, std::string(600, 'x'));
    const std::string nulFile = TempPath("pw-nul");
    WriteFile(nulFile, std::string("ab\0cd\n", 6));
    const std::string openFile = TempPath("pw-open");
    WriteFile(openFile, "secret\n");
    ::chmod(openFile.c_str(), 0644);
    for (const std::string& f : {longFile, nulFile}) ::chmod(f.c_str(), 0600);
    const std::string fifo = TempPath("pw-fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {dir, "a directory, not a regular file"}, {"/dev/zero", "mode 0666 lets others read"},
        {openFile, "mode 0644 lets others read"}, {fifo, "nothing came through it"},
        {longFile, "larger than 512 bytes"},      {nulFile, "it holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = RunLvctl(
            {"info", "127.0.0.1", "--port", std::to_string(sim.Port()), "--password-file", c.file});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot read the password file " + c.file + ": " + c.message),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(sim.Matching({"login"}).empty()) << "no login was attempted";
    ::rmdir(dir.c_str());
    ::unlink(fifo.c_str());
}

// Bytes that would act on a terminal, in a device's texts.
bool HasRawControl(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            return true;
    }
    return false;
}

// A device whose type text holds terminal control sequences: neither lvctl's lines (its debug
// lines included) nor lvsim's carry them raw.
TEST(LvctlBadInput, DeviceTextsNeverReachTheTerminalRaw) {
    const std::string hostile =
        "DVR\x1b]0;owned\x07\x1b[2J\r\xc2\x9b"
        "31m";
    SimProcess sim({"--device-type-text", hostile}, {{"LIVEVIEW_DEFAULT_PASSWORD", "pw"}});
    ASSERT_TRUE(sim.Start());
    RunOptions options;
    options.env = {{"LIVEVIEW_PASSWORD", "pw"}};
    const RunResult r =
        RunLvctl({"info", "127.0.0.1", "--port", std::to_string(sim.Port()), "-v"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\\x1B]0;owned\\x07"), std::string::npos)
        << "the text is shown escaped: " << r.err;
    EXPECT_FALSE(HasRawControl(r.out)) << r.out;
    EXPECT_FALSE(HasRawControl(r.err)) << r.err;
    const int line = sim.WaitForLine({"login ok"}, 5000);
    ASSERT_GE(line, 0);
    for (const std::string& l : sim.Matching({"client="})) EXPECT_FALSE(HasRawControl(l)) << l;
    EXPECT_NE(sim.Matching({"login ok"})[0].find("device-type=DVR\\x1B]0;owned"), std::string::npos)
        << sim.Matching({"login ok"})[0];
}

}  // namespace
}  // namespace lvctl_test
