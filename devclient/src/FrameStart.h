#pragma once

#include <cstddef>
#include <cstdint>

namespace devclient {

// Whether a live-data body begins a frame of the devices' stream formats: a private start code
// (00 00 01 and one of F0 FA FB FC FD FE F1), a program-stream pack (00 00 01 BA) or a ZXAV
// frame. The view queue drops whole frames by it; it reads at most the first four bytes.
inline bool StartsFrame(const uint8_t* body, size_t length) {
    if (length < 4) return false;
    if (body[0] == 'Z' && body[1] == 'X' && body[2] == 'A' && body[3] == 'V') return true;
    if (body[0] != 0 || body[1] != 0 || body[2] != 1) return false;
    switch (body[3]) {
        case 0xF0:
        case 0xF1:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFD:
        case 0xFE:
        case 0xBA:
            return true;
        default:
            return false;
    }
}

}  // namespace devclient
