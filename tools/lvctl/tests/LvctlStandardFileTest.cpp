// lvctl reads standard files made by ffmpeg's own encoders (libx264, libx265, mpeg4): elementary
// streams, TS, Matroska and MP4, told apart by their content (the names here have no
// extension). decode --md5 gives ffmpeg's framemd5 picture for picture, probe names the file,
// and convert writes every format it writes from every one it reads with the same pictures.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/LvctlRun.h"
#include "testsupport/TestMedia.h"

namespace {

using lvctl_test::RunLvctl;
using lvctl_test::TempPath;

struct FileCase {
    const char* name;
    std::vector<std::string> encode;  // ffmpeg's output options
    const char* container;            // ffmpeg's -f
    const char* probeFormat;          // lvctl probe's format= field
    const char* codec;                // lvctl probe's codec= field
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The MD5 column of framemd5 lines (ffmpeg's) or of lvctl decode --md5's lines.
std::vector<std::string> Md5s(const std::string& text, char separator, size_t column) {
    std::vector<std::string> md5;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, separator);) {
            const size_t first = f.find_first_not_of(' ');
            fields.push_back(first == std::string::npos ? "" : f.substr(first));
        }
        if (fields.size() > column) md5.push_back(fields[column]);
    }
    return md5;
}

// Every picture as decoded, none dropped or repeated for the timestamps (the frames are judged
// here, not their times).
std::vector<std::string> FfmpegMd5(const std::string& file) {
    std::string out;
    // The player decodes MPEG-4 part 2 with xvid, whose IDCT ffmpeg's decoder can be told to
    // use (the other codecs' decoders have no choice of IDCT).
    const std::vector<std::string> args = {test_media::FfmpegExecutable(),
                                           "-nostdin",
                                           "-loglevel",
                                           "error",
                                           "-idct",
                                           "xvid",
                                           "-i",
                                           file,
                                           "-map",
                                           "0:v",
                                           "-fps_mode",
                                           "passthrough",
                                           "-pix_fmt",
                                           "yuv420p",
                                           "-f",
                                           "framemd5",
                                           "-"};
    EXPECT_EQ(test_media::RunProgram(args, &out), 0);
    return Md5s(out, ',', 5);
}

std::vector<std::string> LvctlMd5(const std::string& file) {
    const auto r = RunLvctl({"decode", file, "--md5"});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    return Md5s(r.out, '\t', 3);
}

class LvctlStandardFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(LvctlStandardFileTest, DecodeProbeAndConvertGiveFfmpegsPictures) {
    const FileCase& c = GetParam();
    const std::string file = TempPath(std::string("std-") + c.name);
    std::vector<std::string> args = {"-f",        "lavfi", "-i", "testsrc2=size=352x288:rate=25",
                                     "-frames:v", "60"};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.insert(args.end(), {"-f", c.container, file});
    ASSERT_TRUE(test_media::RunFfmpeg(args));

    const std::vector<std::string> reference = FfmpegMd5(file);
    ASSERT_EQ(reference.size(), 60u);
    EXPECT_EQ(LvctlMd5(file), reference);

    const auto probe = RunLvctl({"probe", file});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find(std::string("format=") + c.probeFormat + "\t"), std::string::npos)
        << probe.out;
    EXPECT_NE(probe.out.find(std::string("codec=") + c.codec + "\t"), std::string::npos)
        << probe.out;
    EXPECT_NE(probe.out.find("size=352x288"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("frames=60"), std::string::npos) << probe.out;

    // Every format convert writes, and back from each to every other: the same pictures.
    const std::vector<std::string> formats = {"es", "ts", "mkv", "mp4"};
    for (const std::string& first : formats) {
        const std::string a = TempPath(std::string("std-") + c.name + "-" + first);
        const auto r = RunLvctl({"convert", file, a, "--format", first});
        ASSERT_EQ(r.status, 0) << first << ": " << r.err;
        EXPECT_EQ(LvctlMd5(a), reference) << c.name << " -> " << first;
        for (const std::string& second : formats) {
            const std::string b = a + "-" + second;
            const auto back = RunLvctl({"convert", a, b, "--format", second});
            ASSERT_EQ(back.status, 0) << first << " -> " << second << ": " << back.err;
            EXPECT_EQ(FfmpegMd5(b), reference) << c.name << " -> " << first << " -> " << second;
        }
    }
}

// The devices' two formats, written from a standard file's frames by the corpus tool (lvpack)
// for lvsim --file: the player reads back every picture.
TEST_P(LvctlStandardFileTest, ConvertToTheDeviceFormatsKeepsEveryPicture) {
    const FileCase& c = GetParam();
    const std::string file = TempPath(std::string("dev-") + c.name);
    std::vector<std::string> args = {"-f",        "lavfi", "-i", "testsrc2=size=352x288:rate=25",
                                     "-frames:v", "40"};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.insert(args.end(), {"-f", c.container, file});
    ASSERT_TRUE(test_media::RunFfmpeg(args));
    const std::vector<std::string> reference = FfmpegMd5(file);
    ASSERT_EQ(reference.size(), 40u);
    for (const char* format : {"startcode", "zxav"}) {
        const std::string out = file + "." + format;
        ASSERT_EQ(test_media::RunProgram({LVPACK_PATH, file, out, format}), 0) << format;
        EXPECT_EQ(LvctlMd5(out), reference) << format;
        const auto probe = RunLvctl({"probe", out});
        EXPECT_EQ(probe.out.find("standard"), std::string::npos) << format << " read as standard";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LvctlStandardFileTest,
    ::testing::Values(
        FileCase{"h264_es", {"-c:v", "libx264", "-g", "12", "-bf", "2"}, "h264", "h264", "h264"},
        FileCase{"h264_ts_slices",
                 {"-c:v", "libx264", "-g", "25", "-x264-params", "slices=4"},
                 "mpegts",
                 "mpegts",
                 "h264"},
        FileCase{"h264_mkv_b",
                 {"-c:v", "libx264", "-g", "12", "-bf", "3"},
                 "matroska",
                 "matroska,webm",
                 "h264"},
        FileCase{
            "h264_mp4", {"-c:v", "libx264", "-g", "30"}, "mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264"},
        FileCase{"h265_es",
                 {"-c:v", "libx265", "-g", "12", "-x265-params", "log-level=error:slices=2"},
                 "hevc",
                 "hevc",
                 "h265"},
        FileCase{"h265_mp4",
                 {"-c:v", "libx265", "-g", "12", "-x265-params", "log-level=error"},
                 "mp4",
                 "mov,mp4,m4a,3gp,3g2,mj2",
                 "h265"},
        FileCase{"mpeg4_mkv",
                 {"-c:v", "mpeg4", "-b:v", "1000k", "-g", "300", "-flags", "+bitexact"},
                 "matroska",
                 "matroska,webm",
                 "mpeg4"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// A standard file through a pipe (no seeking): a TS from standard input.
TEST(LvctlStandardFilePipeTest, TsFromStandardInput) {
    const std::string file = TempPath("std-pipe.ts");
    ASSERT_TRUE(
        test_media::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v",
                               "30", "-c:v", "libx264", "-f", "mpegts", file}));
    const std::vector<std::string> reference = FfmpegMd5(file);
    ASSERT_EQ(reference.size(), 30u);
    std::string out;
    const int status = test_media::RunProgram(
        {"/bin/sh", "-c", std::string("cat '") + file + "' | '" + LVCTL_PATH + "' decode --md5 -"},
        &out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Md5s(out, '\t', 3), reference);
}

}  // namespace
