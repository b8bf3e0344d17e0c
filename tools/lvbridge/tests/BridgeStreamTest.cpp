// Every picture an RTSP client decodes is one the device sent, in order: ffmpeg's framemd5 of
// the RTSP stream must be one run of the pictures of the recording lvsim replays.

#include <gtest/gtest.h>

#include <ostream>

#include "BridgeFixture.h"
#include "testsupport/SimProcess.h"

namespace lvbridge_test {
namespace {

struct StreamCase {
    const char* name;
    const char* codec;        // lvsim --codec
    const char* format;       // lvsim --format
    const char* path;         // served path
    const char* lvsimStream;  // how lvsim names the stream type it was asked for
    const char* statusCodec;
    // The player decodes MPEG-4 part 2 with xvid, whose IDCT ffmpeg can be told to use, so
    // both sides make the same pictures from the same bits.
    std::vector<std::string> decoderArgs;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Where each received picture is in the recording (-1: nowhere), for the failure message.
std::string PictureIndices(const std::vector<std::string>& reference,
                           const std::vector<FrameHash>& received) {
    std::string text;
    for (const FrameHash& h : received) {
        int at = -1;
        for (size_t i = 0; i < reference.size() && at < 0; ++i) {
            if (reference[i] == h.md5) at = static_cast<int>(i);
        }
        text += std::to_string(at) + " ";
    }
    return text;
}

class BridgeStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(BridgeStreamTest, PicturesAreTheDevicesInOrderWithRisingTimes) {
    const StreamCase& c = GetParam();
    Recording recording;
    std::string err;
    ASSERT_TRUE(MakeRecording({"--codec", c.codec, "--format", c.format, "--gop", "10"},
                              std::string("rec-") + c.name + ".bin", recording, err))
        << err;

    devclient_test::SimProcess sim({"--file", recording.path});
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    std::vector<FrameHash> received;
    ASSERT_TRUE(ReadRtspFrames(bridge.Url(c.path), 40, received, err, c.decoderArgs))
        << err << "\nlvbridge:\n"
        << bridge.Child().Err() << "\nlvsim:\n"
        << sim.AllLines();
    ASSERT_EQ(received.size(), 40u);
    EXPECT_GE(RunOffset(recording.md5, received), 0)
        << "the RTSP pictures are not the recording's, in order: "
        << PictureIndices(recording.md5, received) << "\nffmpeg: " << err
        << "\nstatus: " << bridge.Status().toStyledString() << "\nlvsim:\n"
        << sim.AllLines() << "\nlvbridge:\n"
        << bridge.Child().Err();
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_GT(received[i].pts, received[i - 1].pts) << "picture " << i;
    }
    EXPECT_GE(sim.WaitForLine({"monitor start", std::string("stream=") + c.lvsimStream}, 5000), 0);
    const Json::Value status = bridge.StreamStatus(c.path);
    ASSERT_TRUE(status.isObject());
    EXPECT_EQ(status["codec"].asString(), c.statusCodec);
    EXPECT_GE(status["frames_out"].asUInt64(), 40u);
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, BridgeStreamTest,
    ::testing::Values(
        StreamCase{"h264", "h264", "startcode", "/cam/1", "Main", "h264", {}},
        StreamCase{"h265", "h265", "startcode", "/cam/1", "Main", "h265", {}},
        StreamCase{"mpeg4", "mpeg4", "startcode", "/cam/1", "Main", "mpeg4", {"-idct", "xvid"}},
        StreamCase{"h264_zxav", "h264", "zxav", "/cam/1", "Main", "h264", {}},
        StreamCase{"h264_sub", "h264", "startcode", "/cam/1/sub", "Extra1", "h264", {}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lvbridge_test
