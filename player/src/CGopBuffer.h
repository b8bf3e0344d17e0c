#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The frames of the current group of pictures (from its key frame on), kept while a view's
// decoding is paused so that, shown again, it can decode them at once and show the newest
// picture without waiting for the next key frame. Bounded: a group longer than kMaxBytes or
// kMaxFrames is given up until the next key frame. Its memory grows to the longest group kept
// and is then reused. One thread (the decode thread).
class CGopBuffer {
public:
    static constexpr size_t kMaxBytes = size_t{16} << 20;
    static constexpr size_t kMaxFrames = 512;

    struct Frame {
        const uint8_t* pData = nullptr;
        uint32_t nLength = 0;
        bool bKeyFrame = false;
        uint32_t nCodec = 0;
        uint32_t nArrivalMs = 0;
    };

    // Keeps a frame: a key frame starts the group afresh; another frame joins a group that began
    // with a key frame and is dropped otherwise. False when the frame was not kept (no group,
    // or the group outgrew the bounds and was given up).
    bool Add(const uint8_t* pData, uint32_t nLength, bool bKeyFrame, uint32_t nCodec,
             uint32_t nArrivalMs);
    size_t Count() const { return m_frames.size(); }
    bool Empty() const { return m_frames.empty(); }
    // Frame i of the group, oldest first; valid until the next Add or Clear.
    Frame At(size_t i) const;
    // Forgets the group (the memory is kept).
    void Clear();
    size_t Bytes() const { return m_bytes.size(); }

private:
    struct Entry {
        size_t nOffset = 0;
        uint32_t nLength = 0;
        bool bKeyFrame = false;
        uint32_t nCodec = 0;
        uint32_t nArrivalMs = 0;
    };
    std::vector<uint8_t> m_bytes;
    std::vector<Entry> m_frames;
};
