#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/Sanitizer.h"
#include "testsupport/TestMedia.h"
#include "testsupport/TestStreams.h"

namespace {

// The lvctl program of this build tree (the tests run after the whole tree is built).
std::string LvctlPath() {
    const char* dir = std::getenv("LV_BINARY_DIR");
    return dir != nullptr ? std::string(dir) + "/tools/lvctl/lvctl" : std::string();
}

using test_media::TempDir;

// Runs lvctl probe on file, answering its standard output; its exit status goes to status.
std::string RunProbe(const std::string& lvctl, const std::string& file, int& status) {
    std::string out;
    status = test_media::RunProgram({lvctl, "probe", file}, &out);
    return out;
}

TEST(LvctlProbe, PrintsKindHeaderAndOneLinePerFrame) {
    const std::string lvctl = LvctlPath();
    if (lvctl.empty() || access(lvctl.c_str(), X_OK) != 0) GTEST_SKIP() << "no lvctl built";
    test_media::EncoderSettings settings;
    settings.codec = test_media::Codec::H264;
    settings.width = 704;
    settings.height = 576;
    settings.gop = 4;
    // Key frames exactly every gop frames, each with its parameter sets.
    settings.x264Params = "scenecut=0:repeat-headers=1";
    const auto frames = test_media::EncodeFrames(settings, 8, test_media::DrawBlockPicture);
    ASSERT_GE(frames.size(), 8u);
    pipeline_test::StartCodeWriter writer;
    writer.width = 704;
    writer.height = 576;
    writer.fps = 25;
    const test_media::Bytes audio(160, 0x61);  // no start code inside
    std::vector<uint8_t> s;
    std::vector<std::string> expect;
    for (const auto& f : frames) {
        std::ostringstream line;
        const size_t index = expect.size();
        writer.Video({f.data, f.key}, s);
        if (f.key) {
            line << index << "\t1\t0\t4\t" << f.data.size() + 16 << "\t" << f.data.size()
                 << "\t704\t576\t25";
        } else {
            line << index << "\t1\t1\t4\t" << f.data.size() + 8 << "\t" << f.data.size()
                 << "\t0\t0\t0";
        }
        expect.push_back(line.str());
        writer.Audio(audio, s, 7, 2);
        expect.push_back(std::to_string(expect.size()) + "\t2\t0\t7\t168\t160\t0\t0\t0");
    }
    TempDir dir;
    const std::string file = dir.File("stream.bin");
    ASSERT_TRUE(test_media::WriteFile(file, s));

    int status = -1;
    const std::string out = RunProbe(lvctl, file, status);
    EXPECT_EQ(status, 0);
    std::istringstream in(out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "kind 4");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line,
              "index\ttype\tsubtype\tencode\tframe_length\tpayload_length\twidth\theight\t"
              "frame_rate");
    for (const std::string& e : expect) {
        ASSERT_TRUE(std::getline(in, line)) << e;
        EXPECT_EQ(line, e);
    }
    EXPECT_FALSE(std::getline(in, line)) << line;

    // A file with no known signature: kind 0, the header, no records, and a failure status.
    const std::string junk = dir.File("junk.bin");
    ASSERT_TRUE(test_media::WriteFile(junk, test_media::Bytes(10000, 'x')));
    const std::string none = RunProbe(lvctl, junk, status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(none.substr(0, 7), "kind 0\n");
    EXPECT_EQ(std::count(none.begin(), none.end(), '\n'), 2);
}

// Runs lvctl probe on file with its output to out; answers the exit status and the peak resident
// size in KiB.
bool ProbeWithPeakMemory(const std::string& lvctl, const std::string& file, const std::string& out,
                         int& status, long& peakKib) {
    testsupport::ChildOutput output;
    const pid_t pid = testsupport::SpawnChild({lvctl, "probe", file},
                                              testsupport::EnvironmentWith({}), output, {}, out);
    if (pid < 0) return false;
    if (output.stderrFd >= 0) {
        char buffer[4096];
        while (read(output.stderrFd, buffer, sizeof buffer) > 0) {
        }
        close(output.stderrFd);
    }
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    peakKib = usage.ru_maxrss;
    return true;
}

TEST(LvctlProbe, RecordsOfAnUnsettledKindDoNotGrowTheProcess) {
    const std::string lvctl = LvctlPath();
    if (lvctl.empty() || access(lvctl.c_str(), X_OK) != 0) GTEST_SKIP() << "no lvctl built";
    // Audio start codes alone leave the kind open (6) to the end, so every record waits for
    // the kind line: 512 Ki records of 8 bytes, more than 12 MiB of lines.
    const std::vector<uint8_t> frame = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02, 0x00, 0x00};
    constexpr size_t kFrames = 512 * 1024;
    TempDir dir;
    const std::string small = dir.File("small.bin");
    const std::string large = dir.File("large.bin");
    {
        std::ofstream a(small, std::ios::binary);
        std::ofstream b(large, std::ios::binary);
        for (size_t i = 0; i < kFrames; ++i) {
            if (i < 512) a.write(reinterpret_cast<const char*>(frame.data()), 8);
            b.write(reinterpret_cast<const char*>(frame.data()), 8);
        }
    }
    int status = -1;
    long smallKib = 0, largeKib = 0;
    ASSERT_TRUE(ProbeWithPeakMemory(lvctl, small, dir.File("small.txt"), status, smallKib));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(ProbeWithPeakMemory(lvctl, large, dir.File("large.txt"), status, largeKib));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lines beyond a small allowance wait outside the process's memory (ThreadSanitizer's
    // shadow of the memory lvctl touches counts in its resident size).
    EXPECT_LT(largeKib - smallKib, 8 * 1024 * testsupport::kMemoryScale)
        << smallKib << " KiB for 4 KiB, " << largeKib << " KiB for 4 MiB";

    // Every record is still there, in order, after the kind line and the header.
    std::ifstream in(dir.File("large.txt"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "kind 6");
    ASSERT_TRUE(std::getline(in, line));
    size_t records = 0;
    bool ordered = true;
    while (std::getline(in, line)) {
        ordered = ordered && line.rfind(std::to_string(records) + "\t", 0) == 0;
        ++records;
    }
    EXPECT_TRUE(ordered);
    EXPECT_GE(records, kFrames - 2);  // the last ones wait for bytes that never come
}

}  // namespace
