/*
 * Computes the checksum a byte at a time from a 256-entry table built at start-up; state persists
 * between updates, so chunked input matches one pass.
 */
#include "lvmedia/Crc32.h"

#include <array>

namespace lvmedia {
namespace {

std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

const std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

void Crc32::Update(const uint8_t* data, size_t size) {
    uint32_t c = m_state;
    // Each table entry stands for eight single-bit shifts of the low byte.
    for (size_t i = 0; i < size; ++i) c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    m_state = c;
}

uint32_t Crc32::Of(const uint8_t* data, size_t size) {
    Crc32 crc;
    crc.Update(data, size);
    return crc.Value();
}

}  // namespace lvmedia
