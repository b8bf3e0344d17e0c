#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/DecodeSettings.h"

// The first picture size, and what the buffer holds from the start: 704 x 576 I420.
constexpr int32_t kPictureDefaultWidth = 704;
constexpr int32_t kPictureDefaultHeight = 576;
constexpr size_t kPictureDefaultBytes = 608256;
// Bytes of a tightly packed I420 picture of w x h (w and h even).
constexpr size_t I420Bytes(int32_t w, int32_t h) {
    return static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2;
}

// The one picture buffer of the player: an I420 picture of the current size (Y, then U at
// width * height, then V at width * height * 5 / 4). It starts at 704 x 576 and only ever grows,
// so decoding in steady state allocates nothing. Used on the decoding thread; Clear on the
// caller's thread once decoding has stopped.
class CPictureBuffer {
public:
    CPictureBuffer();
    CPictureBuffer(const CPictureBuffer&) = delete;
    CPictureBuffer& operator=(const CPictureBuffer&) = delete;

    // The cap the buffer grows to (DecodeSettings::Accepts); caller's thread, before decoding.
    void SetLimits(const DecodeSettings& limits) { m_limits = limits; }
    const DecodeSettings& Limits() const { return m_limits; }

    // Whether a picture of w x h may be held: both even and within the cap.
    bool Acceptable(int32_t w, int32_t h) const;

    // Makes w x h the current size, growing the buffer when needed. False (size unchanged)
    // when the size is not acceptable or memory could not be had.
    bool Fit(int32_t w, int32_t h);

    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }
    size_t Capacity() const { return m_nCapacity; }
    uint8_t* Y() { return m_data.get(); }
    uint8_t* U() { return m_data.get() + static_cast<size_t>(m_nWidth) * m_nHeight; }
    uint8_t* V() { return m_data.get() + static_cast<size_t>(m_nWidth) * m_nHeight * 5 / 4; }

    // Fills the whole buffer with zeros (playing stopped); the size is kept.
    void Clear();

private:
    DecodeSettings m_limits;
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_nCapacity = 0;
    int32_t m_nWidth = kPictureDefaultWidth;
    int32_t m_nHeight = kPictureDefaultHeight;
};
