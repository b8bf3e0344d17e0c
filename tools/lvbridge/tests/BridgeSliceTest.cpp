// Pictures of several slices reach RTSP clients whole: the parameter sets come once, at the
// head of the key frame, so no client cuts a picture at them. Judged by ffmpeg (its pictures
// are one run of the device's, and it reports no decoding error) and by GStreamer's rtspsrc
// (the access units its depayloader makes are the device's pictures, one for one).

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "BridgeFixture.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"

namespace lvbridge_test {
namespace {

struct SliceCase {
    const char* name;
    std::vector<std::string> simArgs;  // lvsim's stream
    const char* depay;                 // GStreamer's depayloader and parser for the codec
    const char* esFormat;              // ffmpeg's name for the elementary stream
    std::vector<std::string> decoderArgs;
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

class BridgeSliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(BridgeSliceTest, MultiSlicePicturesReachClientsWhole) {
    const SliceCase& c = GetParam();
    Recording recording;
    std::string err;
    std::vector<std::string> simArgs = c.simArgs;
    simArgs.insert(simArgs.end(), {"--gop", "10", "--bitrate", "2M"});
    ASSERT_TRUE(MakeRecording(simArgs, std::string("slices-") + c.name + ".bin", recording, err))
        << err;

    devclient_test::SimProcess sim({"--file", recording.path, "--bitrate", "8M"});
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    // ffmpeg: every picture one of the device's, in order, and not one decoding error.
    std::vector<std::string> args = FfmpegFrameMd5Args(bridge.Url("/cam/1"), 30, c.decoderArgs);
    args[3] = "warning";  // -loglevel: concealed errors are reported as warnings or errors
    std::string out;
    const int status = RunProgram(args, 60000, out, err);
    ASSERT_EQ(status, 0) << err << "\nlvbridge:\n" << bridge.Child().Err();
    const std::vector<FrameHash> received = ParseFrameMd5(out);
    ASSERT_EQ(received.size(), 30u) << err;
    EXPECT_GE(RunOffset(recording.md5, received), 0) << "ffmpeg's pictures are not the device's";
    EXPECT_EQ(err.find("rror"), std::string::npos) << err;

    // The first client's media is let go before the next client asks: a DESCRIBE that comes
    // while a shared media is still being torn down is answered 503 (retry later).
    EXPECT_GE(bridge.Child().WaitForErr({"stream stopped path=/cam/1"}, 30000), 0)
        << bridge.Child().Err();
    // GStreamer: the depayloaded access units, as a file, decoded by ffmpeg.
    const std::string es = test_files::TempPath(std::string("slices-") + c.name + ".es");
    const std::string pipeline = "rtspsrc location=" + bridge.Url("/cam/1") +
                                 " protocols=tcp latency=200 ! " + c.depay +
                                 " ! identity eos-after=30 ! filesink location=" + es;
    std::vector<std::string> gst = {LV_GST_LAUNCH_EXECUTABLE, "-q", "-e"};
    std::istringstream words(pipeline);
    for (std::string w; words >> w;) gst.push_back(w);
    // Its exit status is not judged: rtspsrc may report the server's end of the connection as
    // it tears down, after the pictures. The pictures it wrote are.
    const int gstStatus = RunProgram(gst, 60000, out, err);
    const std::string gstErr = err;
    std::vector<std::string> decode = {LV_FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "warning"};
    decode.insert(decode.end(), c.decoderArgs.begin(), c.decoderArgs.end());
    decode.insert(decode.end(),
                  {"-f", c.esFormat, "-i", es, "-pix_fmt", "yuv420p", "-f", "framemd5", "-"});
    ASSERT_EQ(RunProgram(decode, 60000, out, err), 0)
        << err << "\ngst-launch exit " << gstStatus << ": " << gstErr << "\nlvbridge:\n"
        << bridge.Child().Err();
    std::vector<FrameHash> fromGst = ParseFrameMd5(out);
    EXPECT_GE(fromGst.size(), 29u) << gstErr;
    // The picture the pipeline's end of stream came with is not judged: the MPEG-4 parser
    // gives it out unfinished.
    if (!fromGst.empty()) fromGst.pop_back();
    EXPECT_GE(RunOffset(recording.md5, fromGst), 0)
        << "GStreamer's access units are not the device's pictures: "
        << PictureIndices(recording.md5, fromGst);
    EXPECT_EQ(err.find("rror"), std::string::npos) << err;
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

INSTANTIATE_TEST_SUITE_P(
    Slices, BridgeSliceTest,
    ::testing::Values(
        // x264's slice threads: 4 slices a picture at 1280x720.
        SliceCase{"h264_720p",
                  {"--codec", "h264", "--size", "1280x720"},
                  "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au",
                  "h264",
                  {}},
        SliceCase{"h264_8",
                  {"--codec", "h264", "--size", "704x576", "--slices", "8"},
                  "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au",
                  "h264",
                  {}},
        SliceCase{"h265_4",
                  {"--codec", "h265", "--size", "640x360", "--slices", "4"},
                  "rtph265depay ! h265parse ! video/x-h265,stream-format=byte-stream,alignment=au",
                  "hevc",
                  {}},
        SliceCase{"mpeg4",
                  {"--codec", "mpeg4", "--size", "704x576"},
                  "rtpmp4vdepay ! mpeg4videoparse config-interval=-1",
                  "m4v",
                  {"-idct", "xvid"}}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lvbridge_test
