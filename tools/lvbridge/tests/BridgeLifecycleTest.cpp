// When the bridge holds a device: clients of one stream share one login and one live view; a
// client that vanishes frees its share and the device is let go after the linger; a device
// killed and restarted comes back under a client that stays connected.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "BridgeFixture.h"
#include "testsupport/SimProcess.h"

namespace lvbridge_test {
namespace {

std::vector<FrameHash> Frames(ChildProcess& ffmpeg) {
    std::string text;
    for (const std::string& line : ffmpeg.OutLines()) text += line + "\n";
    return ParseFrameMd5(text);
}

uint64_t Field(BridgeProcess& bridge, const char* path, const char* key) {
    const Json::Value s = bridge.StreamStatus(path);
    return s.isObject() ? s[key].asUInt64() : 0;
}

std::string State(BridgeProcess& bridge, const char* path) {
    const Json::Value s = bridge.StreamStatus(path);
    return s.isObject() ? s["state"].asString() : "";
}

// It holds device passwords in the clear: no core file may carry them off.
TEST(BridgeLifecycle, TheServerLeavesNoCoreFile) {
    devclient_test::SimProcess sim;
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config, 1);
    ASSERT_TRUE(bridge.Start());
    std::ifstream limits("/proc/" + std::to_string(bridge.Child().Pid()) + "/limits");
    std::string line;
    std::string core;
    while (std::getline(limits, line)) {
        if (line.rfind("Max core file size", 0) == 0) core = line;
    }
    ASSERT_FALSE(core.empty());
    std::istringstream fields(core.substr(std::strlen("Max core file size")));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << core;
    EXPECT_EQ(hard, "0") << core;
    EXPECT_EQ(bridge.Stop(), 0);
}

struct SharingCase {
    const char* name;
    std::vector<std::string> simArgs;
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }

class BridgeLifecycleSharing : public ::testing::TestWithParam<SharingCase> {};

// With sound too: the second RTP stream of the shared media must not split it.
TEST_P(BridgeLifecycleSharing, ClientsOfOneStreamShareOneLoginAndOnePicture) {
    devclient_test::SimProcess sim(GetParam().simArgs);
    ASSERT_TRUE(sim.Start());
    // Basic accounts: three clients asking at the same moment are sometimes refused one digest
    // answer by the RTSP server library (a 401 after the nonce round); what this test is about
    // is the sharing, and digest on its own is BridgeAuthTest's.
    BridgeFiles files(sim.Port(), "basic");
    BridgeProcess bridge(files.config, 1);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(
            std::make_unique<ChildProcess>(FfmpegFrameMd5Args(bridge.Url("/cam/1"), 100)));
        ASSERT_TRUE(clients.back()->Start());
    }
    EXPECT_TRUE(WaitUntil([&] { return Field(bridge, "/cam/1", "clients") == 3; }, 30000))
        << bridge.Child().Err();
    for (auto& c : clients) ASSERT_EQ(c->Wait(60000), 0) << c->Err();

    // One login, one live view, however many clients.
    EXPECT_EQ(sim.Matching({"login ok"}).size(), 1u) << sim.AllLines();
    EXPECT_EQ(sim.Matching({"monitor start"}).size(), 1u) << sim.AllLines();
    EXPECT_EQ(Field(bridge, "/cam/1", "logins"), 1u);
    if (!GetParam().simArgs.empty()) {
        EXPECT_GE(Field(bridge, "/cam/1", "audio_frames_out"), 100u);
        EXPECT_GE(Field(bridge, "/cam/1", "audio_frames_in"),
                  Field(bridge, "/cam/1", "audio_frames_out"));
    }
    // The same pictures reach every client: each one's first picture is among the others'.
    std::vector<std::vector<FrameHash>> got;
    for (auto& c : clients) got.push_back(Frames(*c));
    for (const auto& frames : got) ASSERT_EQ(frames.size(), 100u);
    for (size_t a = 0; a < got.size(); ++a) {
        for (size_t b = 0; b < got.size(); ++b) {
            const bool earlier =
                got[a][0].md5 == got[b][0].md5 ||
                std::any_of(got[b].begin(), got[b].end(),
                            [&](const FrameHash& h) { return h.md5 == got[a][0].md5; }) ||
                std::any_of(got[a].begin(), got[a].end(),
                            [&](const FrameHash& h) { return h.md5 == got[b][0].md5; });
            EXPECT_TRUE(earlier) << "clients " << a << " and " << b << " saw different pictures";
        }
    }
    // All gone: the device is let go after the linger.
    EXPECT_GE(sim.WaitForLine({"session-end"}, 20000), 0) << bridge.Child().Err();
    EXPECT_TRUE(WaitUntil([&] { return State(bridge, "/cam/1") == "idle"; }, 10000));
    EXPECT_GE(bridge.Child().WaitForErr({"device released device=cam channel=1 stream=main"}, 1000),
              0);
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

INSTANTIATE_TEST_SUITE_P(Streams, BridgeLifecycleSharing,
                         ::testing::Values(SharingCase{"pictures", {}},
                                           SharingCase{"sound", {"--audio"}}),
                         [](const ::testing::TestParamInfo<SharingCase>& info) {
                             return info.param.name;
                         });

TEST(BridgeLifecycle, VanishedClientFreesItsShareAndTheDevice) {
    devclient_test::SimProcess sim;
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config, 1);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    ChildProcess ffmpeg(FfmpegFrameMd5Args(bridge.Url("/cam/1"), 1000000));
    ASSERT_TRUE(ffmpeg.Start());
    ASSERT_TRUE(WaitUntil([&] { return Frames(ffmpeg).size() >= 10; }, 30000)) << ffmpeg.Err();
    EXPECT_EQ(Field(bridge, "/cam/1", "clients"), 1u);
    EXPECT_EQ(Field(bridge, "/cam/1", "pipelines"), 1u);
    ffmpeg.Signal(SIGKILL);  // no TEARDOWN, the connection just drops
    ASSERT_EQ(ffmpeg.Wait(10000), 128 + SIGKILL);

    EXPECT_GE(bridge.Child().WaitForErr({"client=1 closed"}, 20000), 0) << bridge.Child().Err();
    EXPECT_TRUE(WaitUntil(
        [&] {
            const Json::Value s = bridge.StreamStatus("/cam/1");
            return s["clients"].asInt() == 0 && s["pipelines"].asInt() == 0;
        },
        20000))
        << bridge.Status().toStyledString();
    EXPECT_GE(sim.WaitForLine({"session-end"}, 20000), 0) << bridge.Child().Err();
    EXPECT_TRUE(WaitUntil([&] { return State(bridge, "/cam/1") == "idle"; }, 10000));
    EXPECT_EQ(bridge.Status()["clients_connected"].asInt(), 0);
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

TEST(BridgeLifecycle, RestartedDeviceComesBackUnderAConnectedClient) {
    auto sim = std::make_unique<devclient_test::SimProcess>();
    ASSERT_TRUE(sim->Start());
    const int port = sim->Port();
    BridgeFiles files(port);
    BridgeProcess bridge(files.config, 1);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    ChildProcess ffmpeg(FfmpegFrameMd5Args(bridge.Url("/cam/1"), 1000000));
    ASSERT_TRUE(ffmpeg.Start());
    ASSERT_TRUE(WaitUntil([&] { return Frames(ffmpeg).size() >= 25; }, 30000)) << ffmpeg.Err();

    sim->Stop();  // the device goes away
    sim.reset();
    ASSERT_GE(bridge.Child().WaitForErr({"device lost device=cam"}, 30000), 0)
        << bridge.Child().Err();
    const size_t before = Frames(ffmpeg).size();
    // The same device back on the same port.
    devclient_test::SimProcess again({"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(again.Start());
    ASSERT_EQ(again.Port(), port);
    EXPECT_TRUE(WaitUntil([&] { return Field(bridge, "/cam/1", "logins") >= 2; }, 30000))
        << bridge.Child().Err();
    EXPECT_TRUE(WaitUntil([&] { return Frames(ffmpeg).size() >= before + 50; }, 30000))
        << "no pictures after the restart: " << ffmpeg.Err();
    EXPECT_TRUE(ffmpeg.Running()) << ffmpeg.Err();
    EXPECT_GE(Field(bridge, "/cam/1", "reconnects"), 1u);

    const std::vector<FrameHash> frames = Frames(ffmpeg);
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_GT(frames[i].pts, frames[i - 1].pts) << "picture " << i;
    }
    ffmpeg.Stop();
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

}  // namespace
}  // namespace lvbridge_test
