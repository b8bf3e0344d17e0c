#pragma once

#include <cstdint>
#include <string>

namespace lvctl {

// Writes a 24-bit bottom-up BGR bitmap (the renderer's layout: nHeight rows of nWidth * 3 bytes,
// the picture's top row last) as an 8-bit RGB PNG file, or to stdout when path is "-". False after
// a message on stderr.
bool WritePngFromBottomUpBgr(const std::string& path, const uint8_t* pBgr, int32_t nWidth,
                             int32_t nHeight);

}  // namespace lvctl
