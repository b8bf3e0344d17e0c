#pragma once

#include <cstddef>
#include <cstdint>

namespace lvmedia {

// The common CRC-32 (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF, the
// one zlib and cksum -a crc32b compute). Feed chunks in order; Value() at any time.
class Crc32 {
public:
    void Update(const uint8_t* data, size_t size);
    uint32_t Value() const { return ~m_state; }
    void Reset() { m_state = 0xFFFFFFFFu; }

    static uint32_t Of(const uint8_t* data, size_t size);

private:
    uint32_t m_state = 0xFFFFFFFFu;
};

}  // namespace lvmedia
