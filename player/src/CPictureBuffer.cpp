/*
 * Keeps one reusable allocation for I420 pictures and replaces it only when a larger size is asked
 * for.
 */
#include "CPictureBuffer.h"

#include <cstring>
#include <new>

CPictureBuffer::CPictureBuffer()
    : m_data(new uint8_t[kPictureDefaultBytes]()), m_nCapacity(kPictureDefaultBytes) {}

bool CPictureBuffer::Acceptable(int32_t w, int32_t h) const {
    return w % 2 == 0 && h % 2 == 0 && m_limits.Accepts(w, h);
}

bool CPictureBuffer::Fit(int32_t w, int32_t h) {
    if (!Acceptable(w, h)) return false;
    const size_t need = I420Bytes(w, h);
    if (need > m_nCapacity) {
        // Allocating into a local first leaves the old buffer and size intact on failure. Growing
        // does not carry the old pixels over.
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[need]());
        if (!grown) return false;
        m_data = std::move(grown);
        m_nCapacity = need;
    }
    m_nWidth = w;
    m_nHeight = h;
    return true;
}

void CPictureBuffer::Clear() { std::memset(m_data.get(), 0, m_nCapacity); }
