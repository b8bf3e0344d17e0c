#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/VideoDecoder.h"

// Gives a picture with strides to code that takes tightly packed planes only (the renderer's
// Draw). A picture that is already packed passes through uncopied; any other is copied into a
// buffer kept for the next one (grown to the largest picture seen, at most the size cap's).
// One thread at a time.
class CPicturePacker {
public:
    // The packed picture: picture itself, or a view of the kept copy valid until the next call.
    // An empty picture (pY null) when memory could not be had.
    DecodedPicture Pack(const DecodedPicture& picture);

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_nCapacity = 0;
};
