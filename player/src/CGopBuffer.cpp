/*
 * Packs a group's frames end to end in one byte vector and records offsets rather than pointers,
 * since growing the vector may move the bytes; At forms the pointer on request.
 */
#include "CGopBuffer.h"

#include <cstring>

bool CGopBuffer::Add(const uint8_t* pData, uint32_t nLength, bool bKeyFrame, uint32_t nCodec,
                     uint32_t nArrivalMs) {
    if (bKeyFrame) Clear();
    // A key frame has just emptied the list; any other frame needs it non-empty.
    if (pData == nullptr || nLength == 0 || m_frames.empty() != bKeyFrame) return false;
    // The subtraction cannot wrap: m_bytes never exceeds kMaxBytes.
    if (m_frames.size() >= kMaxFrames || nLength > kMaxBytes - m_bytes.size()) {
        Clear();  // no longer a whole group: wait for the next key frame
        return false;
    }
    const size_t at = m_bytes.size();
    m_bytes.resize(at + nLength);
    std::memcpy(m_bytes.data() + at, pData, nLength);
    m_frames.push_back(Entry{at, nLength, bKeyFrame, nCodec, nArrivalMs});
    return true;
}

CGopBuffer::Frame CGopBuffer::At(size_t i) const {
    Frame f;
    if (i >= m_frames.size()) return f;
    const Entry& e = m_frames[i];
    f.pData = m_bytes.data() + e.nOffset;
    f.nLength = e.nLength;
    f.bKeyFrame = e.bKeyFrame;
    f.nCodec = e.nCodec;
    f.nArrivalMs = e.nArrivalMs;
    return f;
}

void CGopBuffer::Clear() {
    m_bytes.clear();
    m_frames.clear();
}
