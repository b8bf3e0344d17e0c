// The player's frame pipeline without its threads: arbitrary bytes through the front half
// (demuxer, routing rules) and the back half (the decoder the registry chooses from each key
// frame's bytes: H.264, H.265, MPEG-4 part 2) down to the renderer, turned or not as the input
// says. The first byte also sets the chunking; the second picks a small size cap, so that the
// refusal of oversized pictures is reached as well.
#include <cstddef>
#include <cstdint>

#include "player/CFramePipeline.h"
#include "player/HeadlessVideoWindow.h"
#include "player/CVideoRenderer.h"

namespace {

class DrawingSink : public IPictureSink {
public:
    DrawingSink() {
        m_window.SetClientSize(320, 240);
        m_renderer.Init(&m_window, 320, 240);
    }
    void OnPicture(const DecodedPicture& p) override { m_renderer.Draw(p, rotate); }
    bool rotate = false;

private:
    HeadlessVideoWindow m_window;
    CVideoRenderer m_renderer;
};

DecodeSettings Settings(bool small) {
    DecodeSettings s;
    s.nThreads = 1;
    s.nMaxWidth = small ? 352 : 1920;
    s.nMaxHeight = small ? 288 : 1088;
    return s;
}

// A fresh pipeline for every input: nothing one input leaves in a decoder can change how the
// next one runs, so every finding replays from its input alone.
struct Chain {
    explicit Chain(bool small) : pipeline(sink, Settings(small)) { pipeline.Prepare(); }
    DrawingSink sink;
    CFramePipeline pipeline;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool rotate = (data[0] & 0x80) != 0;
    const size_t piece = 1 + ((size_t{data[0]} & 0x7F) << 6);  // 1 to 8129 bytes
    const bool small = (data[1] & 1) != 0;
    data += 2;
    size -= 2;
    Chain chain(small);
    chain.sink.rotate = rotate;
    for (size_t off = 0; off < size; off += piece) {
        const size_t n = size - off < piece ? size - off : piece;
        chain.pipeline.Input(data + off, n);
    }
    chain.pipeline.Finish();
    return 0;
}
