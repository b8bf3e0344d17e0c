// lvctl snapshot (FILE | HOST [login options] [--channel V]) --output PNG: the first picture of
// a stream, converted by the player's renderer, saved as PNG.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "player/HeadlessVideoWindow.h"
#include "player/VideoRenderer.h"
#include "tools/lvctl/DecodePipeline.h"
#include "tools/lvctl/LvctlCommands.h"
#include "tools/lvctl/PngWriter.h"
#include "tools/lvctl/StreamFile.h"

namespace lvctl {
namespace {

constexpr const char* kUsage = "usage: lvctl snapshot FILE --output PNG\n";

// Converts the first picture with the renderer (no quarter turn) and keeps it.
class SnapshotSink : public IPictureSink {
public:
    SnapshotSink() { m_renderer.Init(&m_window, 320, 240); }

    void Attach(DecodePipeline* pipeline) { m_pipeline = pipeline; }
    bool Taken() const { return m_bTaken; }
    const CVideoRenderer& Renderer() const { return m_renderer; }

    void OnPicture(const DecodedPicture& picture) override {
        if (m_bTaken) return;
        m_window.SetClientSize(picture.nWidth, picture.nHeight);
        if (m_renderer.Draw(false, picture.pY, picture.pU, picture.pV, picture.nWidth,
                            picture.nHeight) != 0 ||
            m_renderer.Bitmap() == nullptr || m_renderer.BitmapWidth() != picture.nWidth ||
            m_renderer.BitmapHeight() != picture.nHeight) {
            return;  // not drawable: wait for the next picture
        }
        m_bTaken = true;
        if (m_pipeline) m_pipeline->Stop();
    }

private:
    HeadlessVideoWindow m_window;
    CVideoRenderer m_renderer;
    DecodePipeline* m_pipeline = nullptr;
    bool m_bTaken = false;
};

bool IsRegularFile(const char* path) {
    struct stat st;
    return std::strcmp(path, "-") == 0 || (stat(path, &st) == 0 && S_ISREG(st.st_mode));
}

}  // namespace

int CmdSnapshot(int argc, char** argv) {
    const char* source = nullptr;
    const char* output = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--output") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lvctl snapshot: --output needs a file name\n%s", kUsage);
                return kExitUsage;
            }
            output = argv[++i];
        } else if (std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "lvctl snapshot: unknown option '%s'\n%s", a, kUsage);
            return kExitUsage;
        } else if (source == nullptr) {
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
    if (!IsRegularFile(source)) {
        std::fprintf(stderr, "lvctl snapshot: %s is not a stream file\n", source);
        return kExitFailure;
    }

    SnapshotSink sink;
    DecodePipeline pipeline(sink);
    sink.Attach(&pipeline);
    if (!pipeline.Create()) return kExitFailure;
    if (!FeedStreamFile(source, pipeline, "snapshot")) return kExitFailure;
    if (!sink.Taken()) {
        std::fprintf(stderr, "lvctl snapshot: no picture in %s\n", source);
        return kExitFailure;
    }
    const CVideoRenderer& r = sink.Renderer();
    if (!WritePngFromBottomUpBgr(output, r.Bitmap(), r.BitmapWidth(), r.BitmapHeight())) {
        return kExitFailure;
    }
    std::fprintf(stderr, "lvctl snapshot: %dx%d picture written to %s\n", r.BitmapWidth(),
                 r.BitmapHeight(), output);
    return kExitOk;
}

}  // namespace lvctl
