/*
 * Loads a recording into memory and divides it into byte ranges that are replayed one per call.
 * The constructor walks the bytes once, asking FrameAt at each position whether a frame starts
 * there, and records offsets and sizes rather than copies. ReplaySource then appends one range at
 * a time from the shared bytes, keeping only its own position, so several replays can run over one
 * loaded file.
 */
#include "tools/lvsim/ReplayFile.h"

#include <algorithm>
#include <fstream>

namespace lvsim {
namespace {

// Little-endian reads: bytes 10 27 (hex) give 0x2710 = 10000. Each byte is widened before its
// shift, as a top byte shifted by 24 could overflow a signed int.
uint32_t Le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t Le24(const uint8_t* p) { return Le16(p) | uint32_t{p[2]} << 16; }
uint32_t Le32(const uint8_t* p) { return Le24(p) | uint32_t{p[3]} << 24; }

// No period is longer, video frame or not: 1.6 Gbit/s at 25 periods a second, so benches can
// offer more than a link carries (a period goes into the link's send buffer at once).
constexpr size_t kMaxPeriod = 8 * 1024 * 1024;

}  // namespace

// Opening at the end makes tellg give the size, which is checked before the buffer is allocated.
// The seek back to 0 is needed before reading.
std::shared_ptr<const ReplayFile> ReplayFile::Load(const std::string& path, std::string& error,
                                                   size_t plainPeriod) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot read " + path;
        return nullptr;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxFileSize) {
        error = path + (size <= 0 ? " is empty" : " is larger than 256 MiB");
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        return nullptr;
    }
    return FromBytes(std::move(bytes), plainPeriod);
}

// Refusing empty input means every ReplayFile has at least one period. The constructor is private,
// so std::make_shared could not call it.
std::shared_ptr<const ReplayFile> ReplayFile::FromBytes(std::vector<uint8_t> bytes,
                                                        size_t plainPeriod) {
    if (bytes.empty()) return nullptr;
    return std::shared_ptr<const ReplayFile>(new ReplayFile(std::move(bytes), plainPeriod));
}

ReplayFile::ReplayFile(std::vector<uint8_t> bytes, size_t plainPeriod) : m_bytes(std::move(bytes)) {
    // A low bit rate can divide down to 0, so the size is raised to at least 1.
    plainPeriod = std::clamp<size_t>(plainPeriod, 1, kMaxPeriod);
    size_t periodStart = 0;
    size_t at = 0;
    while (at < m_bytes.size()) {
        bool video = false;
        size_t length = FrameAt(at, video);
        if (length == 0) {
            ++at;  // not a frame start: the byte goes with the current period
        } else {
            at += length;
            if (video) ++m_videoFrames;
        }
        const size_t held = at - periodStart;
        // plainPeriod counts only until the first video frame is found; after that, other bytes
        // gather until the next video frame or kMaxPeriod. With plainPeriod 4096, 10,000 bytes
        // without frames become periods of 4096, 4096 and 1808, the last added after the loop.
        if ((length != 0 && video) || held >= kMaxPeriod ||
            (m_videoFrames == 0 && held >= plainPeriod)) {
            m_periods.push_back(Period{periodStart, at - periodStart});
            periodStart = at;
        }
    }
    if (periodStart < m_bytes.size()) {
        m_periods.push_back(Period{periodStart, m_bytes.size() - periodStart});
    }
}

size_t ReplayFile::FrameAt(size_t at, bool& video) const {
    const uint8_t* p = m_bytes.data() + at;
    const size_t left = m_bytes.size() - at;
    video = false;
    if (left >= 8 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
        size_t length = 0;
        // The length field sits at a different offset for each type byte, and the header is added
        // to it: type FD with 1000 in its field gives 8 + 1000 = 1008. An unknown type leaves
        // length at 0.
        if (p[3] == 0xFC && left >= 16) {
            length = 16 + Le24(p + 12);
            video = true;
        } else if (p[3] == 0xFD) {
            length = 8 + Le24(p + 4);
            video = true;
        } else if (p[3] == 0xFA) {
            length = 8 + Le16(p + 6);
        }
        // A length past the end means the recording stops inside this frame.
        return length == 0 ? 0 : std::min(length, left);
    }
    if (left >= 32 && p[0] == 'Z' && p[1] == 'X' && p[2] == 'A' && p[3] == 'V') {
        // The four letters can also turn up inside other data, so byte 23 must equal the low 8
        // bits of the sum of the 23 bytes before it: a sum of 0x1234 needs 0x34.
        uint32_t sum = 0;
        for (int i = 0; i < 23; ++i) sum += p[i];
        const uint32_t length = Le32(p + 12);
        // This length includes the 32-byte header and the p[22] bytes extending it, so with p[22]
        // = 8 anything under 40 is rejected. An accepted length is therefore never 0, which the
        // constructor reads as no frame.
        if (static_cast<uint8_t>(sum) != p[23] || length < 32u + p[22]) return 0;
        video = p[4] == 0xFD || p[4] == 0xFC || p[4] == 0xFE;
        return std::min<size_t>(length, left);
    }
    return 0;
}

bool ReplaySource::NextFrame(std::vector<uint8_t>& out) {
    const auto& periods = m_file->Periods();
    if (periods.empty()) return false;
    // Wrapping happens on the call after the last period, so a replay never runs out; false comes
    // only from an empty period list.
    if (m_next >= periods.size()) m_next = 0;
    const ReplayFile::Period& p = periods[m_next++];
    const uint8_t* start = m_file->Bytes().data() + p.offset;
    out.insert(out.end(), start, start + p.size);
    return true;
}

}  // namespace lvsim
