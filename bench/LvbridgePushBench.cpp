// lvbridge's hand-over of device frames to a served pipeline: heap allocations per frame in
// steady state. One DeviceStream takes lvsim's live stream on loopback and pushes its frames
// into an attached pipeline, as for an RTSP client; every malloc of the process is counted over
// a window of frames and divided by the frames pushed. Two pipelines: the appsrc alone (the
// bridge's own share) and the served pipeline (parser and payloader) into a fakesink.
//
// Not built with a sanitizer (it replaces malloc to count).

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "devclient/DevClient.h"
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"
#include "tools/lvbridge/DeviceStream.h"
#include "tools/lvbridge/StreamFactory.h"


namespace {

constexpr const char* kPassword = "bench-secret";
constexpr uint64_t kWarmFrames = 50;
constexpr uint64_t kFrames = 250;

struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    bool served;  // the served pipeline, else the appsrc alone
};

bool RunCase(const Case& c) {
    devclient_test::SimProcess sim(c.simArgs, {{"LIVEVIEW_DEFAULT_PASSWORD", kPassword}});
    if (!sim.Start()) {
        std::fprintf(stderr, "%s: lvsim did not start\n", c.name);
        return false;
    }
    lvbridge::StreamTarget target;
    target.device = "bench";
    target.address = "127.0.0.1";
    target.port = sim.Port();
    target.user = "admin";
    target.password = kPassword;
    target.path = "/bench/1";
    lvbridge::DeviceStream stream(target, 1);
    const VideoCodec codec = stream.WakeAndWaitForCodec(10000);
    const std::string launch =
        c.served ? lvbridge::LaunchLineFor(codec) + " ! fakesink sync=false"
                 : std::string("appsrc name=src ! fakesink sync=false");
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "%s: %s\n", c.name, error != nullptr ? error->message : "no pipeline");
        return false;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* caps = gst_caps_from_string(codec == VideoCodec::H265
                                             ? "video/x-h265,stream-format=byte-stream,alignment=au"
                                             : "video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    stream.Attach(GST_APP_SRC(src), codec);

    auto framesOut = [&] { return stream.Counters().framesOut; };
    bool ok = testsupport::WaitFor([&] { return framesOut() >= kWarmFrames; }, 30000);
    const uint64_t frames0 = framesOut();
    const uint64_t allocs0 = benchalloc::Allocations();
    const uint64_t bytes0 = benchalloc::AllocatedBytes();
    ok = ok && testsupport::WaitFor([&] { return framesOut() >= frames0 + kFrames; }, 60000);
    const uint64_t frames = framesOut() - frames0;
    const uint64_t allocs = benchalloc::Allocations() - allocs0;
    const uint64_t bytes = benchalloc::AllocatedBytes() - bytes0;

    stream.Detach(GST_APP_SRC(src));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    stream.Stop();
    if (!ok || frames == 0) {
        std::fprintf(stderr, "%s: the frames did not come\n", c.name);
        return false;
    }
    std::printf("%-28s %8llu frames  %8.1f allocations/frame  %10.0f bytes/frame\n", c.name,
                static_cast<unsigned long long>(frames),
                static_cast<double>(allocs) / static_cast<double>(frames),
                static_cast<double>(bytes) / static_cast<double>(frames));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (DevClient_Init(nullptr, nullptr) == 0) return 1;
    const Case cases[] = {
        {"appsrc 352x288 h264", {"--fps", "25"}, false},
        {"appsrc 1280x720 h264", {"--size", "1280x720", "--bitrate", "4M"}, false},
        {"served 352x288 h264", {"--fps", "25"}, true},
        {"served 1280x720 h264", {"--size", "1280x720", "--bitrate", "4M"}, true},
    };
    bool ok = true;
    for (const Case& c : cases) ok = RunCase(c) && ok;
    DevClient_Cleanup();
    return ok ? 0 : 1;
}
