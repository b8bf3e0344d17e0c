#pragma once

#include <cstddef>
#include <cstdint>

// MSB-first reader over a fixed range of a bitstream (an MPEG-4 header, or an H.264/H.265
// RBSP). Reading past the end sets a sticky failure and yields zero bits, so callers test Ok()
// once after a group of reads.
class BitReader {
public:
    BitReader(const uint8_t* p, size_t n) : m_p(p), m_nBits(n * 8) {}

    uint32_t Read(unsigned count) {
        uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (m_nPos >= m_nBits) {
                m_bOk = false;
                return 0;
            }
            v = (v << 1) | ((m_p[m_nPos >> 3] >> (7 - (m_nPos & 7))) & 1u);
            ++m_nPos;
        }
        return v;
    }
    void Skip(size_t count) {
        if (count > m_nBits - m_nPos) {
            m_nPos = m_nBits;
            m_bOk = false;
            return;
        }
        m_nPos += count;
    }
    // The next 32 bits without moving; false when fewer than 32 remain.
    bool Peek32(uint32_t& v) const {
        if (m_nBits - m_nPos < 32) return false;
        BitReader copy = *this;
        v = copy.Read(32);
        return true;
    }
    void AlignToByte() {
        const size_t r = m_nPos & 7;
        if (r != 0) Skip(8 - r);
    }
    // Exp-Golomb; values beyond 2^31 - 2 fail.
    uint32_t Ue() {
        unsigned zeros = 0;
        while (Read(1) == 0) {
            if (!m_bOk || ++zeros > 31) {
                m_bOk = false;
                return 0;
            }
        }
        if (zeros == 0) return 0;
        const uint32_t rest = Read(zeros);
        return (1u << zeros) - 1 + rest;
    }
    int32_t Se() {
        const uint32_t k = Ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool Ok() const { return m_bOk; }
    bool AtEnd() const { return m_nPos >= m_nBits; }

private:
    const uint8_t* m_p;
    size_t m_nBits;
    size_t m_nPos = 0;
    bool m_bOk = true;
};
