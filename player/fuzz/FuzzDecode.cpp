// The player's chain without its threads: arbitrary bytes through the demuxer, the frame routing
// rules, the decoder the stream's I-frames select and the renderer (turned or not, as the input
// says). Frames reach the decoders in buffers of exactly their size, as the display queue hands
// them over; the decoders' pictures go to the renderer as they come.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "player/CStreamDemuxer.h"
#include "player/DisplayQueue.h"
#include "player/FrameRouter.h"
#include "player/H264Decoder.h"
#include "player/HeadlessVideoWindow.h"
#include "player/PictureBuffer.h"
#include "player/VideoRenderer.h"
#include "player/XvidDecoder.h"

namespace {

class DrawingSink : public IPictureSink {
public:
    explicit DrawingSink(bool rotate) : m_rotate(rotate) {
        m_window.SetClientSize(320, 240);
        m_renderer.Init(&m_window, 320, 240);
    }
    void OnPicture(const DecodedPicture& p) override { m_renderer.Draw(p, m_rotate); }

private:
    bool m_rotate;
    HeadlessVideoWindow m_window;
    CVideoRenderer m_renderer;
};

struct Chain {
    CPictureBuffer picture;
    CXvidDecoder xvid{picture};
    CH264Decoder h264{picture};
    Chain() {
        xvid.Create(false, 0);
        h264.Create();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool rotate = (data[0] & 0x80) != 0;
    const size_t piece = 1 + ((size_t{data[0]} & 0x7F) << 6);  // 1 to 8129 bytes
    data += 1;
    size -= 1;
    // One decoder pair for the whole run, as the player keeps them from stream to stream.
    static Chain chain;
    DrawingSink sink(rotate);
    CStreamDemuxer demuxer;
    CFrameRouter router;
    int32_t rate = 0;
    for (size_t off = 0; off < size; off += piece) {
        const size_t n = size - off < piece ? size - off : piece;
        demuxer.Feed(data + off, n);
        while (const FRAME_INFO* f = demuxer.NextFrame()) {
            const FrameRoute route = router.Route(RoutedFrameFrom(*f), rate, false);
            if (route.bRebuild) rate = route.nRate;
            if (!route.bPush || rate == 0 || f->pPayload == nullptr ||
                f->nPayloadLength > kLargestFrameBytes) {
                continue;
            }
            IVideoDecoder& decoder = IsH264Codec(router.Codec())
                                         ? static_cast<IVideoDecoder&>(chain.h264)
                                         : static_cast<IVideoDecoder&>(chain.xvid);
            if (!decoder.IsReady()) continue;
            const std::vector<uint8_t> exact(f->pPayload, f->pPayload + f->nPayloadLength);
            decoder.DecodeFrame(exact.data(), static_cast<uint32_t>(exact.size()),
                                route.bKeyFrame != 0, sink);
        }
    }
    return 0;
}
