#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

class CStreamRecorder;

// The latest stretch of one view's stream, so that a recording can begin before it was asked
// for: the blocks as they came, with their arrival times, in a ring of a fixed size (made with
// the first block; the oldest blocks go first, nothing is allocated after). ReplayInto finds the
// last key frame among them with the frame parsers and hands the recorder the blocks from there,
// with their own times, so the file starts at that key frame, up to a GOP before the press.
// Not thread-safe: the owner calls Input, Restart and ReplayInto one at a time.
class CPreRecordBuffer {
public:
    // capacityBytes: what the ring holds, block headers included; 0 keeps nothing.
    // wallClock: the wall time of each block (empty: time()).
    explicit CPreRecordBuffer(size_t capacityBytes, std::function<std::time_t()> wallClock = {});

    // One block as it came (borrowed; copied). A block larger than the ring empties it.
    void Input(const uint8_t* data, size_t length);
    // The device was lost and the view started again: what is kept belongs to the old stream.
    void Restart();
    // Feeds recorder the blocks from the one where the last key frame began. False, feeding
    // nothing, when the kept bytes hold no key frame.
    bool ReplayInto(CStreamRecorder& recorder) const;

    size_t Capacity() const { return m_capacity; }
    // Bytes of stream kept now (headers not counted), and the blocks.
    size_t KeptBytes() const { return m_keptBytes; }
    size_t KeptBlocks() const { return m_blocks; }

private:
    struct Header {
        uint32_t length;
        int64_t arrivalUs;
        int64_t wall;
    };
    void DropOldest();
    // Calls f(header, bytes) for each kept block, oldest first; bytes are contiguous copies.
    void ForEach(const std::function<void(const Header&, const uint8_t*)>& f) const;
    void Read(size_t at, uint8_t* out, size_t n) const;

    size_t m_capacity;
    std::function<std::time_t()> m_wallClock;
    std::vector<uint8_t> m_ring;  // entries: Header, then the bytes
    size_t m_head = 0;
    size_t m_used = 0;
    size_t m_blocks = 0;
    size_t m_keptBytes = 0;
};
