/*
 * Packs header fields into bytes and swaps the result into encoded frames by scanning for 00 00 01
 * start codes. MakeVol sends its fields through one BitWriter, so the order of its Put calls is
 * the bit layout. ReplaceHeader works on whole bytes, which is why a layer must be stuffed before
 * it is spliced in.
 */
#include "player/tests/containers_Mpeg4Headers.h"

#include <stdexcept>

namespace containers_test {

// Writes the highest of the low `bits` bits first and ignores those above; bits may be at most 32.
void BitWriter::Put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
        if (m_nBit % 8 == 0) m_data.push_back(0);
        if ((value >> i) & 1u) m_data.back() |= uint8_t(0x80u >> (m_nBit % 8));
        ++m_nBit;
    }
}

// On an aligned position this still adds a whole byte, 0x7F.
void BitWriter::Stuff() {
    Put(0, 1);
    while (m_nBit % 8 != 0) Put(1, 1);
}

Bytes MakeVol(const VolFields& f) {
    BitWriter w;
    w.Put(0x00000120u, 32);
    w.Put(0, 1);  // random_accessible_vol
    w.Put(f.objectType, 8);
    w.Put(f.layerId ? 1 : 0, 1);
    if (f.layerId) {
        w.Put(f.verid, 4);
        w.Put(f.priority, 3);
    }
    w.Put(f.aspect, 4);
    if (f.aspect == 15) {
        w.Put(12, 8);
        w.Put(11, 8);
    }
    w.Put(f.controlParams ? 1 : 0, 1);
    if (f.controlParams) {
        w.Put(1, 2);  // 4:2:0
        w.Put(1, 1);  // low delay
        w.Put(f.vbv ? 1 : 0, 1);
        if (f.vbv) {
            w.Put(0x1234, 15), w.Put(1, 1), w.Put(0x0567, 15), w.Put(1, 1);
            w.Put(0x0089, 15), w.Put(1, 1), w.Put(0x5, 3);
            w.Put(0x123, 11), w.Put(1, 1), w.Put(0x0456, 15), w.Put(1, 1);
        }
    }
    w.Put(f.shape, 2);
    if (f.shape == 3 && f.verid != 1) w.Put(0, 4);
    w.Put(1, 1);
    w.Put(f.resolution, 16);
    w.Put(1, 1);
    w.Put(f.fixedRate ? 1 : 0, 1);
    if (f.fixedRate) {
        // Smallest width, 1 to 16, with 2^bits >= resolution: 30000 takes 15 bits, 25 takes 5.
        unsigned bits = 1;
        while (bits < 16 && (1u << bits) < f.resolution) ++bits;
        w.Put(f.increment, bits);
    }
    // Other shapes get no size fields, so width and height are ignored.
    if (f.shape == 0) {
        w.Put(1, 1);
        w.Put(f.width, 13);
        w.Put(1, 1);
        w.Put(f.height, 13);
        w.Put(1, 1);
    }
    w.Put(0, 1);  // interlaced
    w.Put(1, 1);  // obmc_disable
    w.Stuff();
    return w.Data();
}

// Returns data.size() when nothing matches.
size_t FindCode(const Bytes& data, uint8_t last, size_t from) {
    for (size_t i = from; i + 4 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == last) return i;
    }
    return data.size();
}

namespace {

size_t NextCode(const Bytes& data, size_t from) {
    for (size_t i = from; i + 3 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    }
    return data.size();
}

}  // namespace

Bytes ReplaceHeader(const Bytes& frame, uint8_t code, const Bytes& header) {
    const size_t at = FindCode(frame, code);
    if (at >= frame.size()) throw std::logic_error("header not in frame");
    // Searching from `at` would find this header's own start code; without a later one, the header
    // runs to the frame's end.
    const size_t end = NextCode(frame, at + 4);
    Bytes out(frame.begin(), frame.begin() + long(at));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), frame.begin() + long(end), frame.end());
    return out;
}

// Throws too when the code is absent.
Bytes RemoveHeader(const Bytes& frame, uint8_t code) { return ReplaceHeader(frame, code, {}); }

}  // namespace containers_test
