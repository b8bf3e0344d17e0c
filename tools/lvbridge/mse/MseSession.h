#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStream.h"
#include "StreamConsumer.h"
#include "http/SessionLimits.h"
#include "player/StreamMuxer.h"

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace lvbridge {

// One browser's Media Source view of a device stream: its H.264 pictures (no sound: the MP4
// muxer would carry G.711 only as AAC) muxed by the player's stream muxer into fragmented MP4,
// one fragment per frame, and sent over the WebSocket. The first message is text,
// {"codec":"avc1.PPCCLL"}, for the page's SourceBuffer; binary messages follow.
// Threads: frames come on the library's live thread into a bounded queue (a full queue drops
// it and waits for the next key frame); a mux thread feeds the muxer, which writes into a pipe;
// a pump thread reads the pipe and hands the bytes to the listener's thread, which owns the
// WebSocket. A browser more than kMaxBacklog bytes behind is closed.
class MseSession : public StreamConsumer {
public:
    MseSession(ConsumerSource& source, SoupWebsocketConnection* socket, GMainContext* context,
               SessionLimits::Ticket ticket);
    // Stops the threads and lets go of the stream; the listener's thread.
    ~MseSession() override;
    MseSession(const MseSession&) = delete;
    MseSession& operator=(const MseSession&) = delete;

    bool Start(std::string& error);
    ConsumerSource& Source() { return m_source; }
    uint64_t FramesMuxed() const { return m_framesMuxed.load(); }

    void OnVideo(const uint8_t* data, size_t length, bool key, VideoCodec codec) override;

    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    static constexpr size_t kMaxQueuedFrames = 120;
    static constexpr int64_t kMaxBacklog = 8 * 1024 * 1024;

private:
    struct Frame {
        std::vector<uint8_t> bytes;
        bool key;
    };
    void Mux();
    void Pump();
    void Post(std::string text, std::vector<uint8_t> bytes);

    ConsumerSource& m_source;
    SoupWebsocketConnection* m_socket;  // a reference of our own
    GMainContext* m_context;
    SessionLimits::Ticket m_ticket;
    int m_pipe[2] = {-1, -1};

    std::mutex m_mutex;  // the queue and the flags below
    std::condition_variable m_wake;
    std::deque<Frame> m_queue;
    size_t m_queuedBytes = 0;
    bool m_quit = false;
    bool m_needKey = true;
    std::string m_codecText;  // the first message, once the first key frame was seen
    bool m_attached = false;

    // Bytes handed to the listener's thread, not yet sent (shared with the jobs carrying them).
    std::shared_ptr<std::atomic<int64_t>> m_backlog = std::make_shared<std::atomic<int64_t>>(0);
    std::atomic<uint64_t> m_framesMuxed{0};
    std::thread m_muxThread;
    std::thread m_pumpThread;
};

// "avc1.PPCCLL" from the sequence parameter set of an H.264 access unit (Annex B); empty when
// it has none.
std::string AvcCodecString(const uint8_t* data, size_t length);

}  // namespace lvbridge
