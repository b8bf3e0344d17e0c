/*
 * Turns H.265 frames into H.264 on a work thread between a device stream and its consumers.
 * OnVideo copies frames into a bounded queue under m_mutex; Run takes them out and decodes them
 * with that lock released, and the decoder calls Impl::OnPicture, which shrinks the picture and
 * encodes it into Impl::encoded. Run then hands those bytes out under m_consumerMutex, which
 * OnAudio also holds while it passes sound straight on. The first consumer attaches this stream to
 * the device, and the last one to leave detaches it. The two mutexes are never held together here.
 */
#include "transcode/TranscodedStream.h"

#include <time.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "BridgeLog.h"
#include "player/DecoderRegistry.h"
#include "player/VideoDecoder.h"
#include "transcode/H264Encoder.h"

namespace lvbridge {

namespace {

// Processor time of the calling thread, in microseconds.
uint64_t ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Halves a plane (2x2 averages) from src (w x h, stride) into dst (w/2 x h/2, tight).
void HalvePlane(const uint8_t* src, int stride, int w, int h, uint8_t* dst, int dstStride) {
    // A last odd row or column is dropped. The + 2 rounds to nearest: 10, 10, 11, 11 gives 44 / 4
    // = 11, not 10. With tight rows dst may be src, since each result lands on a sample already
    // read.
    for (int y = 0; y + 1 < h; y += 2) {
        const uint8_t* a = src + y * stride;
        const uint8_t* b = a + stride;
        uint8_t* out = dst + (y / 2) * dstStride;
        for (int x = 0; x + 1 < w; x += 2) {
            out[x / 2] = static_cast<uint8_t>((a[x] + a[x + 1] + b[x] + b[x + 1] + 2) / 4);
        }
    }
}

}  // namespace

// The work thread's own: made at its first key frame, for that picture size.
struct TranscodedStream::Impl : IPictureSink {
    std::unique_ptr<IVideoDecoder> decoder;
    std::unique_ptr<H264Encoder> encoder;
    std::vector<uint8_t> scratch;  // halving steps
    std::vector<uint8_t> encoded;
    bool encodedKey = false;
    bool forceKey = false;
    bool havePicture = false;

    void OnPicture(const DecodedPicture& p) override {
        // I420 chroma has half the width and height of the luma, so sizes are cut to even. Only
        // whole halvings are made: 1920x1080 goes through 960x540 to 480x270, not to 640 wide.
        int w = p.nWidth & ~1;
        int h = p.nHeight & ~1;
        int halvings = 0;
        while ((w >> halvings) > kMaxWidth && (w >> halvings) >= 32) ++halvings;
        const int ow = (w >> halvings) & ~1;
        const int oh = (h >> halvings) & ~1;
        if (ow < 16 || oh < 16) return;
        // An encoder's size is fixed when it is opened, so a picture of another size gets a new
        // one. If Open fails, none is kept and the next picture tries again.
        if (!encoder || encoder->Width() != ow || encoder->Height() != oh) {
            encoder = std::make_unique<H264Encoder>();
            if (!encoder->Open(ow, oh, 25, kBitRate, 50)) {
                BridgeLog("transcode: libx264 refuses %dx%d", ow, oh);
                encoder.reset();
                return;
            }
            forceKey = true;
        }
        AVFrame* picture = encoder->Picture();
        // libavcodec may still hold a reference to the last picture's buffer; this gives the frame
        // a buffer of its own before it is overwritten.
        if (av_frame_make_writable(picture) < 0) return;
        // Each plane halved as often as the picture: through the scratch buffer, then into the
        // encoder's picture.
        const uint8_t* planes[3] = {p.pY, p.pU, p.pV};
        const int strides[3] = {p.StrideY(), p.StrideUV(), p.StrideUV()};
        for (int plane = 0; plane < 3; ++plane) {
            const int pw = plane == 0 ? w : w / 2;
            const int ph = plane == 0 ? h : h / 2;
            const int tw = plane == 0 ? ow : ow / 2;
            const int th = plane == 0 ? oh : oh / 2;
            const uint8_t* src = planes[plane];
            int srcStride = strides[plane];
            int cw = pw;
            int ch = ph;
            scratch.resize(static_cast<size_t>(pw) * ph);
            // The first pass reads the decoder's plane, and later ones work in place on scratch.
            // With no halvings src stays the decoder's plane, copied below with its own stride.
            for (int i = 0; i < halvings; ++i) {
                HalvePlane(src, srcStride, cw, ch, scratch.data(), cw / 2);
                src = scratch.data();
                cw /= 2;
                ch /= 2;
                srcStride = cw;
            }
            // Copied row by row because linesize may be wider than the picture. A halved plane can
            // be one sample wider than the even target: 1300 gives 325 after two halvings, against
            // 324.
            for (int y = 0; y < th; ++y) {
                uint8_t* out = picture->data[plane] + y * picture->linesize[plane];
                const uint8_t* in = src + std::min(y, ch - 1) * srcStride;
                std::memcpy(out, in, static_cast<size_t>(std::min(tw, cw)));
            }
        }
        havePicture = encoder->Encode(forceKey, encoded, encodedKey);
        forceKey = false;
    }
};

TranscodedStream::TranscodedStream(DeviceStream& device)
    : m_device(device), m_path(device.Path() + "/h264"), m_impl(std::make_unique<Impl>()) {
    // Started in the body, when the members that Run uses have all been built.
    m_thread = std::thread(&TranscodedStream::Run, this);
}

TranscodedStream::~TranscodedStream() {
    bool attached = false;
    {
        std::lock_guard<std::mutex> guard(m_consumerMutex);
        attached = m_attached;
        m_attached = false;
    }
    if (attached) m_device.RemoveConsumer(this);
    {
        // Set under the lock, so that Run cannot miss the change between testing m_quit and
        // starting to wait. Frames still queued are left undone.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// The consumer is kept as a plain pointer and called from other threads, so it must be removed
// before it is destroyed.
void TranscodedStream::AddConsumer(StreamConsumer* consumer) {
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(m_consumerMutex);
        m_consumers.push_back(consumer);
        first = !m_attached;
        m_attached = true;
    }
    {
        std::lock_guard<std::mutex> queue(m_mutex);
        m_forceKey = true;
    }
    // Outside the consumer lock, as in RemoveConsumer: the device hands this stream its sound
    // under its own consumer lock, and the sound path takes ours.
    if (first) m_device.AddConsumer(this);
}

// Frames and sound are handed out under m_consumerMutex, so after the erase the consumer is not
// called again for that entry. It must not call this from its own OnVideo or OnAudio: the mutex is
// not recursive. An unknown consumer is ignored.
void TranscodedStream::RemoveConsumer(StreamConsumer* consumer) {
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(m_consumerMutex);
        const auto it = std::find(m_consumers.begin(), m_consumers.end(), consumer);
        if (it == m_consumers.end()) return;
        m_consumers.erase(it);
        last = m_consumers.empty() && m_attached;
        if (last) m_attached = false;
    }
    // Outside the consumer lock: the device's live thread may be handing a frame to this
    // stream's sound path, which takes it.
    if (last) m_device.RemoveConsumer(this);
}

// The device's live thread.
void TranscodedStream::OnVideo(const uint8_t* data, size_t length, bool key, VideoCodec codec) {
    if (codec != VideoCodec::H265) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_needKey && !key) return;
    if (m_queue.size() >= kMaxQueued) {
        // The work falls behind the device: start again at its next key frame.
        m_queue.clear();
        m_needKey = true;
        // If the frame that finds the queue full is itself a key frame, the queue starts again
        // with it at once.
        if (!key) return;
    }
    m_needKey = false;
    m_queue.push_back(Frame{std::vector<uint8_t>(data, data + length), key});
    m_wake.notify_all();
}

void TranscodedStream::OnAudio(const uint8_t* data, size_t length, const AudioFormat& format) {
    std::lock_guard<std::mutex> guard(m_consumerMutex);
    for (StreamConsumer* c : m_consumers) c->OnAudio(data, length, format);
}

void TranscodedStream::Run() {
    Impl& work = *m_impl;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        Frame frame = std::move(m_queue.front());
        m_queue.pop_front();
        // The request moves to the work thread's own flag and stays there until a picture reaches
        // the encoder, so frames that yield no picture do not lose it.
        if (m_forceKey) {
            work.forceKey = true;
            m_forceKey = false;
        }
        lock.unlock();
        const uint64_t start = ThreadCpuUs();
        // As long as no H.265 decoder could be made, each further key frame tries again and the
        // frames between yield nothing.
        if (!work.decoder && frame.key) {
            const DecoderDescriptor* d = ChooseDecoder(frame.bytes.data(), frame.bytes.size(), 0);
            int result = 0;
            if (d != nullptr && d->codec == VideoCodec::H265) {
                work.decoder = d->Create(DecodeSettings::Defaults(), &result);
            }
        }
        // Cleared first, so a frame that yields no picture does not send the last one again.
        work.havePicture = false;
        if (work.decoder) {
            work.decoder->DecodeFrame(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()),
                                      frame.key, work);
        }
        m_workUs.fetch_add(ThreadCpuUs() - start);
        if (work.havePicture) {
            m_framesOut.fetch_add(1);
            std::lock_guard<std::mutex> guard(m_consumerMutex);
            for (StreamConsumer* c : m_consumers) {
                c->OnVideo(work.encoded.data(), work.encoded.size(), work.encodedKey,
                           VideoCodec::H264);
            }
        }
        lock.lock();
    }
}

}  // namespace lvbridge
