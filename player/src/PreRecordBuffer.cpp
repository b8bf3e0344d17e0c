/*
 * Keeps the latest blocks of a stream in a fixed ring of bytes, so that a recording can begin with
 * what came before it was asked for. Input stores each block behind a header with its length and
 * times and drops the oldest blocks to make room. ReplayInto parses what is kept to find the last
 * key frame, then feeds a recorder from there.
 */
#include "player/PreRecordBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "player/CFrameSource.h"
#include "player/StreamRecorder.h"

namespace {

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Finds, parsing the kept blocks, where the last key frame began: the block before the one in
// which the parsers gave the record that preceded it (a frame may begin in the block where the
// one before it ended, or straddle two blocks), so replaying from there loses none of it.
class KeyFrameFinder : public IFrameSink {
public:
    void Next() { ++m_block; }
    void OnRecord(const FRAME_INFO&) override {
        m_before = m_last;
        m_last = static_cast<long>(m_block);
    }
    bool OnFrame(const RoutedVideoFrame& frame) override {
        // With the preceding record given in block 5 and the key frame in block 7, m_before is 5
        // and the replay starts at block 4. This counts on OnRecord being called for a record
        // before OnFrame is called for its picture.
        if (frame.bKeyFrame) m_start = m_before < 1 ? 0 : m_before - 1;
        return true;
    }
    long Start() const { return m_start; }

private:
    size_t m_block = 0;
    long m_last = -1;    // the block of the latest record
    long m_before = -1;  // the block of the record before it
    long m_start = -1;   // where to replay from; -1: no key frame
};

}  // namespace

CPreRecordBuffer::CPreRecordBuffer(size_t capacityBytes, std::function<std::time_t()> wallClock)
    : m_capacity(capacityBytes), m_wallClock(std::move(wallClock)) {}

// Copies in runs because headers and blocks may wrap: 10 bytes from 95 in a ring of 100 are 5 from
// the end and 5 from the start.
void CPreRecordBuffer::Read(size_t at, uint8_t* out, size_t n) const {
    while (n > 0) {
        const size_t run = std::min(n, m_ring.size() - at);
        std::memcpy(out, m_ring.data() + at, run);
        at = (at + run) % m_ring.size();
        out += run;
        n -= run;
    }
}

// Needs at least one kept block, since the length is taken from the header at m_head.
void CPreRecordBuffer::DropOldest() {
    Header h{};
    Read(m_head, reinterpret_cast<uint8_t*>(&h), sizeof h);
    const size_t entry = sizeof h + h.length;
    m_head = (m_head + entry) % m_ring.size();
    m_used -= entry;
    m_keptBytes -= h.length;
    --m_blocks;
}

void CPreRecordBuffer::Input(const uint8_t* data, size_t length) {
    if (m_capacity == 0 || data == nullptr || length == 0) return;
    if (m_ring.empty()) m_ring.resize(m_capacity);
    const size_t entry = sizeof(Header) + length;
    // A block larger than the whole ring empties it: older blocks followed by later ones would
    // otherwise be replayed as if nothing were missing between them.
    if (entry > m_ring.size()) {
        Restart();
        return;
    }
    while (m_ring.size() - m_used < entry) DropOldest();
    Header h{};
    h.length = static_cast<uint32_t>(length);
    h.arrivalUs = NowUs();
    h.wall = static_cast<int64_t>(m_wallClock ? m_wallClock() : std::time(nullptr));
    size_t at = (m_head + m_used) % m_ring.size();
    auto put = [&](const uint8_t* p, size_t n) {
        while (n > 0) {
            const size_t run = std::min(n, m_ring.size() - at);
            std::memcpy(m_ring.data() + at, p, run);
            at = (at + run) % m_ring.size();
            p += run;
            n -= run;
        }
    };
    put(reinterpret_cast<const uint8_t*>(&h), sizeof h);
    put(data, length);
    m_used += entry;
    m_keptBytes += length;
    ++m_blocks;
}

void CPreRecordBuffer::Restart() {
    m_head = 0;
    m_used = 0;
    m_blocks = 0;
    m_keptBytes = 0;
}

// Each block is copied into one reused vector to make it contiguous, so the pointer given to f
// holds only during that call.
void CPreRecordBuffer::ForEach(const std::function<void(const Header&, const uint8_t*)>& f) const {
    std::vector<uint8_t> block;
    size_t at = m_head;
    for (size_t i = 0; i < m_blocks; ++i) {
        Header h{};
        Read(at, reinterpret_cast<uint8_t*>(&h), sizeof h);
        at = (at + sizeof h) % m_ring.size();
        block.resize(h.length);
        Read(at, block.data(), h.length);
        at = (at + h.length) % m_ring.size();
        f(h, block.data());
    }
}

bool CPreRecordBuffer::ReplayInto(CStreamRecorder& recorder) const {
    if (m_blocks == 0) return false;
    CFrameSource source;
    KeyFrameFinder finder;
    ForEach([&](const Header& h, const uint8_t* bytes) {
        source.Feed(bytes, h.length, false, finder);
        finder.Next();
    });
    // Without a key frame the recorder has been given nothing yet, so false leaves it as it was.
    if (finder.Start() < 0) return false;
    size_t index = 0;
    const auto start = static_cast<size_t>(finder.Start());
    ForEach([&](const Header& h, const uint8_t* bytes) {
        if (index++ >= start)
            recorder.InputAt(bytes, h.length, h.arrivalUs, static_cast<std::time_t>(h.wall));
    });
    return true;
}
