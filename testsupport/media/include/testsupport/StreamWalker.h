#pragma once

#include <cstdint>
#include <vector>

#include "lvmedia/ByteOrder.h"

namespace lvmedia_test {

// One frame found by walking a finished stream header by header (the test's own reader).
struct WalkedFrame {
    uint8_t code = 0;  // start-code byte (FC, FD, FA) or ZXAV kind (FD, FC, F0, F1)
    uint32_t sequence = 0;
    uint32_t dateTime = 0;
    int width = 0, height = 0, fps = 0, encoding = 0;
    std::vector<uint8_t> payload;
};

// Walks a private start-code stream that starts at a frame. False on any byte it cannot place.
inline bool WalkStartCode(const std::vector<uint8_t>& s, std::vector<WalkedFrame>& out) {
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 8 || s[at] != 0 || s[at + 1] != 0 || s[at + 2] != 1) return false;
        WalkedFrame f;
        f.code = s[at + 3];
        size_t header = 8, length = 0;
        if (f.code == 0xFC) {
            header = 16;
            if (s.size() - at < header) return false;
            f.fps = s[at + 5] & 0x1F;
            f.width = s[at + 6] * 8;
            f.height = s[at + 7] * 8;
            f.dateTime = lvmedia::GetLe32(&s[at + 8]);
            length = lvmedia::GetLe24(&s[at + 12]);
            f.sequence = s[at + 15];
        } else if (f.code == 0xFD) {
            length = lvmedia::GetLe24(&s[at + 4]);
            f.sequence = s[at + 7];
        } else if (f.code == 0xFA) {
            f.encoding = s[at + 4];
            length = lvmedia::GetLe16(&s[at + 6]);
        } else {
            return false;
        }
        if (s.size() - at - header < length) return false;
        f.payload.assign(s.begin() + at + header, s.begin() + at + header + length);
        out.push_back(std::move(f));
        at += header + length;
    }
    return true;
}

// Walks a ZXAV stream; checks every header checksum on the way.
inline bool WalkZxav(const std::vector<uint8_t>& s, std::vector<WalkedFrame>& out) {
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 32 || s[at] != 'Z' || s[at + 1] != 'X' || s[at + 2] != 'A' ||
            s[at + 3] != 'V') {
            return false;
        }
        uint32_t sum = 0;
        for (int i = 0; i < 23; ++i) sum += s[at + i];
        if (static_cast<uint8_t>(sum) != s[at + 23]) return false;
        WalkedFrame f;
        f.code = s[at + 4];
        f.sequence = lvmedia::GetLe32(&s[at + 8]);
        const uint32_t length = lvmedia::GetLe32(&s[at + 12]);
        f.dateTime = lvmedia::GetLe32(&s[at + 16]);
        const uint32_t ext = s[at + 22];
        if (length < 32 + ext || s.size() - at < length) return false;
        if (f.code == 0xFD) {
            if (ext != 8 || s[at + 24] != 0x80 || s[at + 28] != 0x81) return false;
            f.width = s[at + 26] * 8;
            f.height = s[at + 27] * 8;
            f.encoding = s[at + 30];
            f.fps = s[at + 31];
        } else if (f.code == 0xF0) {
            if (ext != 4) return false;
            f.encoding = s[at + 26];
        }
        f.payload.assign(s.begin() + at + 24 + ext, s.begin() + at + length - 8);
        out.push_back(std::move(f));
        at += length;
    }
    return true;
}

}  // namespace lvmedia_test
