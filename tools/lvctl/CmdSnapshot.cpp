// lvctl snapshot (FILE | HOST [login options] [--channel V]) --output PNG: the first picture of
// a stream, converted by the player's renderer, saved as PNG.
#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "player/CFramePipeline.h"
#include "player/CPicturePacker.h"
#include "player/CVideoRenderer.h"
#include "player/HeadlessVideoWindow.h"
#include "tools/lvctl/LoginOptions.h"
#include "tools/lvctl/LvctlCommands.h"
#include "tools/lvctl/PngWriter.h"
#include "tools/lvctl/StreamFile.h"

namespace lvctl {
namespace {

constexpr const char* kUsage =
    "usage: lvctl snapshot FILE --output PNG|-\n"
    "       lvctl snapshot HOST[:PORT] [--port N] [--user U] [--password-file FILE] [--channel V]\n"
    "                      --output PNG|-\n"
    "--output - writes the PNG to stdout.\n"
    "The source is a FILE when it exists, holds a '/' or ends in a stream file's extension\n"
    "(.h264 .264 .h265 .265 .hevc .m4v .mp4 .ps .mpg .mpeg .es .bin .raw .dav); else a HOST.\n"
    "settings: LIVEVIEW_MAX_PICTURE=WxH, LIVEVIEW_DECODE_THREADS=N (see lvctl --help)\n";

// How long a live view may take to deliver its first picture.
constexpr auto kLiveWait = std::chrono::seconds(20);
// Live bytes waiting for the decoding thread; beyond this the newest are dropped.
constexpr size_t kLivePendingLimit = 16u * 1024 * 1024;

// Converts the first picture with the renderer (no quarter turn) and keeps it.
class SnapshotSink : public IPictureSink {
public:
    // The 320x240 is only a starting size; OnPicture sets the client size to the picture's own
    // before each Draw.
    SnapshotSink() { m_renderer.Init(&m_window, 320, 240); }

    // The pipeline needs the sink in its constructor, so the pointer back can only be set
    // afterwards. Without it a picture is still kept, but nothing tells the pipeline to stop.
    void Attach(CFramePipeline* pipeline) { m_pipeline = pipeline; }
    bool Taken() const { return m_bTaken; }
    const CVideoRenderer& Renderer() const { return m_renderer; }

    void OnPicture(const DecodedPicture& decoded) override {
        // The bitmap stays in the renderer until CmdSnapshot writes it out, so a picture that
        // comes after the kept one must not reach Draw and replace it.
        if (m_bTaken) return;
        // The renderer takes tightly packed planes.
        const DecodedPicture picture = m_packer.Pack(decoded);
        // No Y plane means there is nothing to draw; m_bTaken stays false and the next picture
        // gets its chance.
        if (picture.pY == nullptr) return;
        // The client area takes the picture's size first, say 1920x1080, because the check below
        // accepts only a bitmap of exactly that width and height.
        m_window.SetClientSize(picture.nWidth, picture.nHeight);
        if (m_renderer.Draw(picture, false) != 0 || m_renderer.Bitmap() == nullptr ||
            m_renderer.BitmapWidth() != picture.nWidth ||
            m_renderer.BitmapHeight() != picture.nHeight) {
            return;  // not drawable: wait for the next picture
        }
        // This flag is the sink's whole answer: the live loop ends on it, and CmdSnapshot reads
        // the bitmap only once it is set.
        m_bTaken = true;
        if (m_pipeline) m_pipeline->Stop();
    }

private:
    // Declared before the renderer, which holds its address from Init; members are destroyed in
    // reverse order, so the window outlives the renderer.
    HeadlessVideoWindow m_window;
    CVideoRenderer m_renderer;
    CPicturePacker m_packer;
    // Not owned; null until Attach.
    CFramePipeline* m_pipeline = nullptr;
    bool m_bTaken = false;
};

// Live-data bodies, handed from the library's polling thread (which must not be held up by
// decoding) to the command's thread.
struct LiveBytes {
    // Held by the callback while it appends or sets overflow, and by the command's thread just for
    // the swap.
    std::mutex mutex;
    std::vector<uint8_t> pending;
    // Once set it stays set; it changes only the wording of the message when no picture came.
    bool overflow = false;
};

int OnLiveData(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void* user) {
    auto* live = static_cast<LiveBytes*>(user);
    // A negative length must be turned away before the cast to size_t below, where it would become
    // a huge number.
    if (data == nullptr || length <= 0) return 0;
    std::lock_guard<std::mutex> lock(live->mutex);
    // A body is kept whole or dropped whole. With 16777000 bytes pending, 216 more reach the limit
    // of 16777216 exactly and fit, while 300 are dropped; a later, smaller body can still get in.
    if (live->pending.size() + static_cast<size_t>(length) > kLivePendingLimit) {
        live->overflow = true;
        return 0;
    }
    live->pending.insert(live->pending.end(), data, data + length);
    return 0;
}

// Logs in, starts the live view and decodes what arrives until the first picture or the wait
// ends. Answers the exit status.
int SnapshotFromDevice(const LoginOptions& login, int32_t channel, CFramePipeline& pipeline,
                       const SnapshotSink& sink) {
    // With no context there is nothing to undo, hence the early return. From here on each step
    // nests in the one before, so the live view, the login and the context are ended in reverse
    // order on every path.
    DevClientContext* context = DevClient_CreateContext(nullptr, nullptr, nullptr);
    if (context == nullptr) {
        const uint32_t error = DevClient_GetLastError();
        std::fprintf(stderr, "lvctl snapshot: the library could not start (error 0x%08X): %s\n",
                     error, DevClient_ErrorText(error));
        return kExitFailure;
    }
    int status = kExitOk;
    DevClientDeviceInfo info{};
    // On failure LoginOrReport has printed its message and put the exit status into status, which
    // is then returned as it is.
    const DevClientHandle hLogin = LoginOrReport(context, login, info, status);
    if (hLogin != 0) {
        const DevClientHandle hLive =
            DevClient_StartRealPlay(hLogin, channel, 0, DEVCLIENT_STREAM_MAIN);
        if (hLive == 0) {
            const uint32_t error = DevClient_GetLastError();
            std::fprintf(stderr, "live view failed (error 0x%08X): %s\n", error,
                         DevClient_ErrorText(error));
            status = (error == DEVCLIENT_TIMEOUT || error == DEVCLIENT_OPEN_FAILED)
                         ? kExitUnavailable
                         : kExitFailure;
        } else {
            LiveBytes live;
            DevClient_SetRealDataCallback(hLive, &OnLiveData, &live);
            std::vector<uint8_t> chunk;
            // The 20 seconds start once the live view runs, so the login does not use them up. The
            // steady clock keeps a change of the system time from shortening or stretching the
            // wait.
            const auto deadline = std::chrono::steady_clock::now() + kLiveWait;
            while (!sink.Taken() && std::chrono::steady_clock::now() < deadline) {
                {
                    std::lock_guard<std::mutex> lock(live.mutex);
                    // chunk is empty here, so the swap takes everything pending and leaves an
                    // empty buffer behind. The callback waits for this exchange at most, not for
                    // the decoding below.
                    chunk.swap(live.pending);
                }
                if (chunk.empty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                pipeline.Input(chunk.data(), chunk.size());
                // Without this the next swap would hand the decoded bytes back to pending, and
                // they would be decoded again. The capacity stays, so the two buffers take turns
                // without fresh allocations.
                chunk.clear();
            }
            // Delivery ends before the buffer the callback writes to goes away.
            DevClient_SetRealDataCallback(hLive, nullptr, nullptr);
            DevClient_StopRealPlay(hLive);
            // Asks the sink and not the clock: a picture from a chunk that was still being decoded
            // when the time ran out counts as success.
            if (!sink.Taken()) {
                std::fprintf(stderr, "lvctl snapshot: no picture within %lld s%s\n",
                             static_cast<long long>(kLiveWait.count()),
                             live.overflow ? " (input overflowed)" : "");
                status = kExitUnavailable;
            }
        }
        DevClient_Logout(hLogin);
    }
    DevClient_DestroyContext(context);
    return status;
}

// A source is a file when it exists (whatever its type: a directory or a device is then a file
// error, never a host name to resolve), holds a slash, or ends in a stream file's extension.
bool NamesAFile(const char* path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone also counts as a file.
    if (std::strcmp(path, "-") == 0 || std::strchr(path, '/') != nullptr || lstat(path, &st) == 0) {
        return true;
    }
    static const char* const kExtensions[] = {".h264", ".264", ".h265", ".265", ".hevc",
                                              ".m4v",  ".mp4", ".ps",   ".mpg", ".mpeg",
                                              ".es",   ".bin", ".raw",  ".dav"};
    const size_t length = std::strlen(path);
    for (const char* e : kExtensions) {
        const size_t n = std::strlen(e);
        // Compares the tail without regard to case: for "front.MP4" the length is 9 and n is 4, so
        // the text from position 5, ".MP4", matches. A name that is nothing but an extension is
        // not enough.
        if (length > n && strcasecmp(path + length - n, e) == 0) return true;
    }
    return false;
}

}  // namespace

// Options may stand before or after the source, so the loop only collects them, and whether they
// suit the source is checked afterwards. Both the file and the device path must leave a taken
// picture in the sink before the PNG is written.
int CmdSnapshot(int argc, char** argv) {
    const char* source = nullptr;
    const char* output = nullptr;
    LoginOptions login;
    bool deviceOptions = false;
    int32_t channel = 1;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        // Login options are tried first; on 1 the index already stands on the option's value, and
        // on -1 the message is out.
        const int taken = TakeLoginOption("snapshot", argc, argv, i, login);
        if (taken < 0) return kExitUsage;
        if (taken > 0) {
            deviceOptions = true;
            continue;
        }
        if (std::strcmp(a, "--channel") == 0) {
            long v = 0;
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], 0, 255, v)) {
                std::fprintf(stderr, "lvctl snapshot: --channel must be a number from 0 to 255\n");
                return kExitUsage;
            }
            channel = static_cast<int32_t>(v);
            deviceOptions = true;
            ++i;
        } else if (std::strcmp(a, "--output") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lvctl snapshot: --output needs a file name\n%s", kUsage);
                return kExitUsage;
            }
            output = argv[++i];
        } else if (IsHelpOption(a)) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "lvctl snapshot: unknown option '%s'\n%s", a, kUsage);
            return kExitUsage;
        } else if (source == nullptr) {
            // A lone "-" also arrives here, since the option test above wants a second character;
            // NamesAFile then treats it as a file.
            source = a;
        } else {
            std::fprintf(stderr, "lvctl snapshot: one source only\n%s", kUsage);
            return kExitUsage;
        }
    }
    if (source == nullptr || output == nullptr) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const bool fromFile = NamesAFile(source);
    if (fromFile && deviceOptions) {
        std::fprintf(stderr, "lvctl snapshot: login options and --channel are for a device\n%s",
                     kUsage);
        return kExitUsage;
    }

    // The sink is declared before the pipeline that refers to it, so it is destroyed after it;
    // Attach then closes the circle so that the sink can stop the pipeline.
    SnapshotSink sink;
    CFramePipeline pipeline(sink);
    sink.Attach(&pipeline);
    // Reported but not fatal: the stream may need only a decoder that could be made.
    if (pipeline.Prepare() != 0) {
        std::fprintf(stderr, "lvctl snapshot: not every decoder could be made\n");
    }
    if (fromFile) {
        if (!FeedStreamFile(source, pipeline, "snapshot")) return kExitFailure;
        if (!sink.Taken()) {
            std::fprintf(stderr, "lvctl snapshot: no picture in %s\n", source);
            return kExitFailure;
        }
    } else {
        // May still be HOST:PORT; LoginOrReport splits it.
        login.host = source;
        const int status = SnapshotFromDevice(login, channel, pipeline, sink);
        // kExitOk comes back only when the sink has taken a picture, so the renderer's bitmap is
        // valid below.
        if (status != kExitOk) return status;
    }
    const CVideoRenderer& r = sink.Renderer();
    if (!WritePngFromBottomUpBgr(output, r.Bitmap(), r.BitmapWidth(), r.BitmapHeight())) {
        return kExitFailure;
    }
    // Goes to stderr because stdout may be carrying the PNG itself.
    std::fprintf(stderr, "lvctl snapshot: %dx%d picture written to %s\n", r.BitmapWidth(),
                 r.BitmapHeight(), std::strcmp(output, "-") == 0 ? "stdout" : output);
    return kExitOk;
}

}  // namespace lvctl
