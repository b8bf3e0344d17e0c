// Every picture an RTSP client decodes is one the device sent, in order: ffmpeg's framemd5 of
// the RTSP stream must be one run of the pictures of the recording lvsim replays. A device that
// changes codec ends its clients' stream, and the next client gets the new codec.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "BridgeFixture.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"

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

// The device's stream is H.264, then H.265 (a device reconfigured while it streams). The client
// of the H.264 stream is told the stream ended (ffmpeg ends by itself, every picture it got an
// H.264 one); a client that comes after gets the H.265 pictures.
TEST(BridgeCodecChange, ClientsAreToldTheStreamEndedAndTheNextOneGetsTheNewCodec) {
    Recording h264, h265;
    std::string err;
    ASSERT_TRUE(MakeRecording({"--codec", "h264", "--gop", "10"}, "switch-h264.bin", h264, err))
        << err;
    ASSERT_TRUE(MakeRecording({"--codec", "h265", "--gop", "10"}, "switch-h265.bin", h265, err))
        << err;
    // The H.265 part twice over: time enough for the second client to come.
    const std::string both = test_files::TempPath("switch.bin");
    {
        std::ofstream out(both, std::ios::binary);
        for (const std::string* part : {&h264.path, &h265.path, &h265.path}) {
            out << test_files::ReadFile(*part);
        }
    }
    devclient_test::SimProcess sim({"--file", both});
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    ChildProcess first(FfmpegFrameMd5Args(bridge.Url("/cam/1"), 100000));
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(first.Wait(30000), 0) << "the first client was not told the stream ended\n"
                                    << first.Err() << "\nlvbridge:\n"
                                    << bridge.Child().Err();
    std::string firstOut;
    for (const std::string& line : first.OutLines()) firstOut += line + "\n";
    const std::vector<FrameHash> before = ParseFrameMd5(firstOut);
    EXPECT_GE(before.size(), 10u);
    EXPECT_GE(RunOffset(h264.md5, before), 0) << "the first client got other pictures than H.264";
    EXPECT_GE(bridge.Child().WaitForErr({"stream restarted path=/cam/1 codec=h265"}, 5000), 0)
        << bridge.Child().Err();

    std::vector<FrameHash> after;
    ASSERT_TRUE(ReadRtspFrames(bridge.Url("/cam/1"), 10, after, err)) << err;
    ASSERT_EQ(after.size(), 10u);
    EXPECT_GE(RunOffset(h265.md5, after), 0) << "the next client did not get the H.265 pictures";
    EXPECT_EQ(bridge.StreamStatus("/cam/1")["codec"].asString(), "h265");
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

}  // namespace
}  // namespace lvbridge_test
