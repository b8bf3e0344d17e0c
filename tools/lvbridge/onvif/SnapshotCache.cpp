/*
 * Serves JPEG snapshots from one cache entry per stream. Get answers from the entry while it is
 * young enough; past that it fetches the key frame and decodes it if its serial is new. Decode
 * opens a decoder for that one frame and lets JpegSink encode the picture it delivers. The lock of
 * an entry is taken before m_mutex, never while m_mutex is held, so the two cannot deadlock.
 */
#include "SnapshotCache.h"

#include "JpegEncoder.h"
#include "player/DecoderRegistry.h"

namespace lvbridge::onvif {

namespace {

// Encodes the first picture the decoder hands over.
class JpegSink : public IPictureSink {
public:
    void OnPicture(const DecodedPicture& picture) override {
        if (done) return;
        done = true;
        ok = EncodeJpeg(picture, snapshot.jpeg, error);
        snapshot.width = picture.nWidth;
        snapshot.height = picture.nHeight;
    }
    bool done = false;
    bool ok = false;
    Snapshot snapshot;
    std::string error;
};

}  // namespace

SnapshotCache::SnapshotCache(DecodeSettings settings, std::chrono::milliseconds minInterval)
    : m_settings(settings), m_minInterval(minInterval) {}

SnapshotCache::Entry& SnapshotCache::EntryOf(const std::string& stream) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::unique_ptr<Entry>& entry = m_entries[stream];
    // The entry sits on the heap and is not erased, so the reference returned stays valid after
    // m_mutex is released.
    if (!entry) entry = std::make_unique<Entry>();
    return *entry;
}

uint64_t SnapshotCache::Decodes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_decodes;
}

bool SnapshotCache::Get(const std::string& stream, const KeyFrameFetch& fetch, Snapshot& out,
                        std::string& error) {
    Entry& entry = EntryOf(stream);
    // Held through fetch and decode: callers who waited here then find the entry just made and
    // return it without a decode of their own.
    std::lock_guard<std::mutex> guard(entry.mutex);
    const Clock::time_point now = Clock::now();
    if (entry.have && now - entry.madeAt < m_minInterval) {
        out = entry.snapshot;
        return true;
    }
    std::vector<uint8_t> bytes;
    uint64_t serial = 0;
    if (!fetch(bytes, serial)) {
        if (entry.have) {
            out = entry.snapshot;  // the device is between key frames or reconnecting
            return true;
        }
        error = "the stream has no key frame yet";
        return false;
    }
    // madeAt stays as it was, so the next call fetches again. With the default interval and serial
    // 5 made at 0 ms, a call at 400 ms skips the fetch, and one at 1200 ms decodes only if the
    // serial is no longer 5.
    if (entry.have && serial == entry.serial) {
        out = entry.snapshot;
        return true;
    }
    Snapshot made;
    if (!Decode(bytes, made, error)) return false;
    entry.have = true;
    entry.snapshot = std::move(made);
    entry.serial = serial;
    entry.madeAt = now;
    out = entry.snapshot;
    return true;
}

bool SnapshotCache::Decode(const std::vector<uint8_t>& bytes, Snapshot& out, std::string& error) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Counts attempts, including those that fail below.
        ++m_decodes;
    }
    const DecoderDescriptor* row = ChooseDecoder(bytes.data(), bytes.size(), 0);
    if (row == nullptr) {
        error = "no decoder takes the key frame";
        return false;
    }
    int result = 0;
    std::unique_ptr<IVideoDecoder> decoder = row->Create(m_settings, &result);
    if (!decoder || !decoder->IsReady()) {
        error = std::string("the ") + row->pName + " decoder did not open";
        return false;
    }
    JpegSink sink;
    decoder->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size()), true, sink);
    // A decoder may hold a picture back until more input comes; flushing makes it hand over what
    // it has.
    if (!sink.done) decoder->Flush(sink);
    if (!sink.done) {
        error = "the key frame decoded to no picture";
        return false;
    }
    if (!sink.ok) {
        error = sink.error;
        return false;
    }
    out = std::move(sink.snapshot);
    return true;
}

}  // namespace lvbridge::onvif
