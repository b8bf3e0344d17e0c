#pragma once

#include <cstddef>
#include <cstdint>

namespace lvmedia {

// Little-endian stores and loads for the stream headers (every multi-byte field is little-endian).
inline void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe24(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    PutLe24(p, v);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetLe16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t GetLe24(const uint8_t* p) { return GetLe16(p) | (uint32_t{p[2]} << 16); }
inline uint32_t GetLe32(const uint8_t* p) { return GetLe24(p) | (uint32_t{p[3]} << 24); }

}  // namespace lvmedia
