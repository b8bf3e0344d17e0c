/*
 * Carries H.264 frames from a source to a browser as fragmented MP4, through two threads and the
 * listener's context. OnVideo copies frames into a bounded queue, Mux turns them into MP4 written
 * to a pipe, and Pump reads the pipe in blocks and posts them as jobs to the context, where the
 * socket calls are made. The queue, the quit flag and the codec text are shared under m_mutex. The
 * codec text goes out before the first media bytes.
 */
#include "mse/MseSession.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "BridgeLog.h"

namespace lvbridge {

namespace {

constexpr size_t kPumpBlock = 64 * 1024;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct SendJob {
    SoupWebsocketConnection* socket;
    std::string text;
    std::vector<uint8_t> bytes;
    std::shared_ptr<std::atomic<int64_t>> backlog;  // shared: a job may outlive its session
};

}  // namespace

std::string AvcCodecString(const uint8_t* data, size_t length) {
    // Looks for a 00 00 01 start code followed by a NAL unit of type 7, the sequence parameter
    // set; a four-byte start code matches one byte later. The next three bytes are profile,
    // constraints and level: 00 00 01 67 42 00 1F gives "avc1.42001F", provided at least one more
    // byte follows.
    for (size_t i = 0; i + 7 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if ((data[i + 3] & 0x1f) != 7) continue;
        char text[16];
        std::snprintf(text, sizeof text, "avc1.%02X%02X%02X", data[i + 4], data[i + 5],
                      data[i + 6]);
        return text;
    }
    return {};
}

MseSession::MseSession(ConsumerSource& source, SoupWebsocketConnection* socket,
                       GMainContext* context, SessionLimits::Ticket ticket)
    : m_source(source),
      m_socket(static_cast<SoupWebsocketConnection*>(g_object_ref(socket))),
      m_context(context),
      m_ticket(std::move(ticket)) {}

MseSession::~MseSession() {
    // Detach from the source first, then stop the threads that serve it.
    if (m_attached) m_source.RemoveConsumer(this);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // The mux thread closes the pipe's writing end, which ends the pump thread's reading.
    if (m_muxThread.joinable()) m_muxThread.join();
    // Mux sets this to -1 after closing it, so the descriptor is not closed twice.
    if (m_pipe[1] >= 0) close(m_pipe[1]);
    m_pipe[1] = -1;
    if (m_pumpThread.joinable()) m_pumpThread.join();
    if (m_pipe[0] >= 0) close(m_pipe[0]);
    g_object_unref(m_socket);
}

bool MseSession::Start(std::string& error) {
    if (pipe2(m_pipe, O_CLOEXEC) != 0) {
        error = "no pipe for the muxer";
        return false;
    }
    m_muxThread = std::thread(&MseSession::Mux, this);
    m_pumpThread = std::thread(&MseSession::Pump, this);
    m_attached = true;
    m_source.AddConsumer(this);
    return true;
}

void MseSession::OnVideo(const uint8_t* data, size_t length, bool key, VideoCodec codec) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_quit || codec != VideoCodec::H264) return;
    // Delta frames need the frames before them, so after a start or a gap nothing is queued until
    // a key frame comes.
    if (m_needKey && !key) return;
    if (m_queue.size() >= kMaxQueuedFrames || m_queuedBytes + length > kMaxQueuedBytes) {
        // The muxer or the browser fell behind: what is queued goes, the next key frame starts.
        m_queue.clear();
        m_queuedBytes = 0;
        m_needKey = true;
        // A key frame that hits the limit is itself the new start and is queued at once; a delta
        // frame is dropped with the rest.
        if (!key) return;
    }
    m_needKey = false;
    m_queue.push_back(Frame{std::vector<uint8_t>(data, data + length), key});
    m_queuedBytes += length;
    m_wake.notify_all();
}

void MseSession::Mux() {
    CStreamMuxer muxer;
    muxer.SetFragmentEveryFrame(true);
    bool open = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        Frame frame = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= frame.bytes.size();
        if (!open && m_codecText.empty()) {
            const std::string codec = AvcCodecString(frame.bytes.data(), frame.bytes.size());
            // Skipping leaves m_codecText empty, so delta frames that follow are dropped too,
            // until a frame brings its parameter sets.
            if (codec.empty()) continue;  // a key frame without its parameter sets
            m_codecText = "{\"codec\":\"" + codec + "\"}";
        }
        // Muxing may block on a full pipe, so it runs without the lock and OnVideo can go on
        // queueing.
        lock.unlock();
        if (!open) {
            open = muxer.Open(MuxFormat::Mp4, m_pipe[1]);
            muxer.OnRateChange(25);  // the times come from the arrival clock
        }
        RoutedVideoFrame routed;
        routed.pData = frame.bytes.data();
        routed.nLength = static_cast<uint32_t>(frame.bytes.size());
        routed.bKeyFrame = frame.key;
        muxer.SetArrival(NowUs());
        if (open && muxer.OnFrame(routed)) m_framesMuxed.fetch_add(1);
        lock.lock();
        if (open && (muxer.Failed() || muxer.Changed())) break;  // the browser must start over
    }
    lock.unlock();
    if (open) muxer.Close();
    close(m_pipe[1]);
    m_pipe[1] = -1;
}

void MseSession::Pump() {
    bool sentCodec = false;
    std::vector<uint8_t> block(kPumpBlock);
    for (;;) {
        // A read can end anywhere in the MP4 data, so messages do not line up with fragments; the
        // page has to append them in order.
        const ssize_t n = read(m_pipe[0], block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!sentCodec) {
            std::string codec;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                codec = m_codecText;
            }
            // Never empty here, which would close the socket: bytes reach the pipe only after Mux
            // has set the codec text.
            Post(codec, {});
            sentCodec = true;
        }
        if (m_backlog->load() > kMaxBacklog) {
            BridgeLog("mse client too slow path=%s: closed", m_source.Path().c_str());
            Post({}, {});  // an empty job closes the socket
            break;
        }
        Post({}, std::vector<uint8_t>(block.begin(), block.begin() + n));
    }
}

void MseSession::Post(std::string text, std::vector<uint8_t> bytes) {
    // The extra 1 makes text and closing jobs count as well. A block of 65536 bytes adds 65537,
    // and the job's cleanup subtracts the same, so jobs must keep their bytes unchanged.
    m_backlog->fetch_add(static_cast<int64_t>(bytes.size() + 1));
    // The job has its own socket reference and share of the counter, because it may run after the
    // session is destroyed.
    auto* job = new SendJob{static_cast<SoupWebsocketConnection*>(g_object_ref(m_socket)),
                            std::move(text), std::move(bytes), m_backlog};
    g_main_context_invoke_full(
        m_context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<SendJob*>(data);
            // The browser may have left while the job waited; its data is then dropped and only
            // the cleanup below runs.
            if (soup_websocket_connection_get_state(j->socket) == SOUP_WEBSOCKET_STATE_OPEN) {
                if (!j->text.empty()) {
                    soup_websocket_connection_send_text(j->socket, j->text.c_str());
                } else if (!j->bytes.empty()) {
                    soup_websocket_connection_send_binary(j->socket, j->bytes.data(),
                                                          j->bytes.size());
                } else {
                    soup_websocket_connection_close(j->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY,
                                                    "too slow");
                }
            }
            return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer data) {
            auto* j = static_cast<SendJob*>(data);
            j->backlog->fetch_sub(static_cast<int64_t>(j->bytes.size() + 1));
            g_object_unref(j->socket);
            delete j;
        });
}

}  // namespace lvbridge
