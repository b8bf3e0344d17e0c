// Damaged streams: real streams with bytes overwritten and start codes planted at random,
// fed in random chunk sizes. Every record must stay inside what it describes (the sanitizer
// checks each payload byte as it is copied) and the parser must keep going.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "assembly_Fixtures.h"
#include "player/CStreamDemuxer.h"

namespace {

using namespace assembly_test;
using Bytes = std::vector<uint8_t>;

// Twenty video frames with a key frame every five, each followed by audio: 40 frames in all. Only
// video frames take a sequence number, so the audio between them leaves no gap in the count.
Bytes StartCodeStream() {
    const auto frames = EncodeVideo("libx264", 176, 144, 20, 5);
    Bytes s;
    uint8_t seq = 0;
    for (const auto& f : frames) {
        if (f.key) {
            AppendStartCodeIFrame(s, f.bytes, 176, 144, 25, seq++);
        } else {
            AppendStartCodePFrame(s, f.bytes, seq++);
        }
        AppendStartCodeAudio(s, Pattern(100, seq), 7, 2);
    }
    return s;
}

// The ZXAV counterpart, also 40 frames: a data frame follows each video frame, so damage can hit
// two kinds of header. Only key frames carry the picture and encoding extension.
Bytes ZxavStream() {
    const auto frames = EncodeVideo("mpeg4", 176, 144, 20, 5);
    Bytes s;
    uint32_t seq = 1;
    for (const auto& f : frames) {
        ZxavFrame z;
        z.kind = f.key ? 0xFD : 0xFC;
        z.seq = seq++;
        if (f.key) z.ext = ZxavVideoExt(176, 144, 0, 1, 25);
        z.payload = f.bytes;
        AppendZxav(s, z);
        ZxavFrame t;
        t.kind = 0xF1;
        t.subKind = 6;
        t.payload = {'T', 'E', 'X', 'T', 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
        AppendZxav(s, t);
    }
    return s;
}

// Makes one to six edits in place and never changes the length of s. The stream must be longer
// than 8 bytes, or size() - 8 wraps around.
void Damage(Bytes& s, std::mt19937& rng) {
    // Besides the markers, four 0xFF or four zero bytes can turn a length field into a huge or an
    // empty one.
    static const Bytes plants[] = {
        {0x00, 0x00, 0x01, 0xFC}, {0x00, 0x00, 0x01, 0xFD}, {0x00, 0x00, 0x01, 0xFA},
        {0x00, 0x00, 0x01, 0xF0}, {0x00, 0x00, 0x01, 0xF1}, {0x00, 0x00, 0x01, 0xFE},
        {'Z', 'X', 'A', 'V'},     {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00}};
    // Payload bytes are skipped, not read: most edits go where the headers are.
    std::vector<size_t> headers;
    // Positions are collected before the first edit, so later edits still aim at the original
    // headers. The bound keeps s[i + 3] inside the stream.
    for (size_t i = 0; i + 24 < s.size(); ++i) {
        if ((s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] >= 0xF0) ||
            (s[i] == 'Z' && s[i + 1] == 'X' && s[i + 2] == 'A' && s[i + 3] == 'V')) {
            headers.push_back(i);
        }
    }
    std::uniform_int_distribution<size_t> at(0, s.size() - 8);
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        // Three edits in four land 0 to 23 bytes after a marker's start, the rest anywhere. The
        // cap at size() - 8 leaves room for a four-byte plant.
        const size_t p = (rng() % 4 != 0 && !headers.empty())
                             ? std::min(headers[rng() % headers.size()] + rng() % 24, s.size() - 8)
                             : at(rng);
        if (rng() % 2 == 0) {
            s[p] = static_cast<uint8_t>(rng());
        } else {
            const Bytes& plant = plants[rng() % std::size(plants)];
            std::copy(plant.begin(), plant.end(), s.begin() + static_cast<std::ptrdiff_t>(p));
        }
    }
}

// Feeds one stream to a fresh demuxer and adds to the caller's counters; damaged records count in
// both. A failed ASSERT only leaves this function, so callers must test HasFatalFailure().
void FeedChecked(const Bytes& s, std::mt19937& rng, size_t* frames, size_t* damaged) {
    CStreamDemuxer d;
    size_t off = 0;
    while (off < s.size()) {
        // Chunks of 1 to 9000 bytes can split a header or span more than two 4096-byte blocks.
        const size_t n = std::min<size_t>(1 + rng() % 9000, s.size() - off);
        d.Feed(s.data() + off, n);
        off += n;
        // Everything ready is taken before the next Feed, because a record is valid only until
        // then.
        while (const FRAME_INFO* f = d.NextFrame()) {
            ++*frames;
            if (f->nPayloadLength == 0) {
                ++*damaged;
                continue;
            }
            ASSERT_NE(f->pPayload, nullptr);
            ASSERT_LE(f->nPayloadLength, f->nFrameLength);
            ASSERT_LT(f->nPayloadLength, CStreamParser::kDamagedPayload);
            ASSERT_GE(f->pPayload, f->pFrame);
            // Reading every byte lets the sanitizer see a payload that runs off its buffer.
            Bytes copy(f->pPayload, f->pPayload + f->nPayloadLength);
            ASSERT_EQ(copy.size(), f->nPayloadLength);
        }
        if (d.Parser() != nullptr) {
            // A corrupted length must not make the parser hold more than its limit while it waits
            // for the rest of a frame.
            ASSERT_LE(d.Parser()->HeldBytes(), CStreamParser::kHoldingSize);
        }
    }
}

TEST(AssemblyRobustness, DamagedStreamsNeverReadOutsideTheirRecords) {
    const Bytes streams[] = {StartCodeStream(), ZxavStream()};
    // The fixed seed makes a failure repeatable. Both streams and all rounds share the generator,
    // so one extra draw changes all later damage.
    std::mt19937 rng(20240517);
    for (const Bytes& original : streams) {
        // Encoding failure yields no frames and so an empty stream; this stops the test before
        // Damage sees it.
        ASSERT_GT(original.size(), 10000u);
        size_t frames = 0;
        size_t damaged = 0;
        for (int round = 0; round < 60; ++round) {
            Bytes s = original;
            Damage(s, rng);
            FeedChecked(s, rng, &frames, &damaged);
            if (HasFatalFailure()) return;
        }
        // Damage loses frames here and there, but the parser keeps finding the rest.
        EXPECT_GT(frames, 60u * 30);
        EXPECT_GT(damaged, 0u);
    }
}

TEST(AssemblyRobustness, GarbageFullOfStartCodes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        Bytes s(64 * 1024);
        for (auto& b : s) b = static_cast<uint8_t>(rng());
        // Dense boundaries with random header fields.
        for (size_t p = 0; p + 24 < s.size(); p += 1 + rng() % 200) {
            if (rng() % 3 == 0) {
                std::copy_n("ZXAV", 4, s.begin() + static_cast<std::ptrdiff_t>(p));
            } else {
                s[p] = 0;
                s[p + 1] = 0;
                s[p + 2] = 1;
                s[p + 3] = static_cast<uint8_t>(0xF0 + rng() % 16);
            }
        }
        size_t frames = 0;
        size_t damaged = 0;
        // The counts are not checked, since random bytes have no expected number of frames; only
        // the checks on each record matter.
        FeedChecked(s, rng, &frames, &damaged);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
