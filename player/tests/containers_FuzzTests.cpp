// Truncated and damaged versions of every container layout, fed to the parsers in random
// pieces under the sanitizers: no crash, no read outside what a record describes, no hang, and
// every record's payload inside its frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "player/src/AviSetup.h"
#include "player/src/CAsfParser.h"
#include "player/src/CMpeg4EsParser.h"
#include "player/src/CPacketMpeg4Parser.h"
#include "player/src/CProgramStreamParser.h"
#include "player/CStreamDemuxer.h"
#include "testsupport/TestMedia.h"
#include "player/tests/containers_Collect.h"
#include "player/tests/containers_StreamWriters.h"

namespace containers_test {

using namespace test_media;

namespace {

// Encoded once, on the first call, and shared: the stream builders and the frame count check in
// the test must see the same twelve frames.
const std::vector<EncodedFrame>& Frames() {
    static const std::vector<EncodedFrame> frames = EncodeMpeg4(176, 144, 25, 12, 6);
    return frames;
}

Bytes ElementaryStream() {
    Bytes es;
    for (size_t i = 0; i < Frames().size(); ++i) {
        Append(es, Frames()[i].data);
        if (i == 3) Append(es, F2AudioPacket(Bytes(100, 0x11), 0x0E, 7));  // F0 boundary
        if (i == 5)
            Append(es, {0x00, 0x00, 0x01, 0xF1, 0x06, 0x01, 0xEA, 0x07, 0x0C, 0x00, 0x60, 0x01,
                        0x20, 0x01, 10, 20, 30, 0x00});
    }
    return es;
}

Bytes Avi() {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 'a', 'v', 'i', 'h', 56, 0, 0, 0};
    Bytes avih(56, 0);
    avih[0] = 0x40, avih[1] = 0x9C;  // 40000 us
    avih[32] = 176, avih[36] = 144;
    Append(b, avih);
    Append(b,
           {'s', 't', 'r', 'h', 4, 0, 0,    0,    'a', 'u', 'd', 's',  's', 't', 'r', 'f', 16, 0,
            0,   0,   1,   0,   1, 0, 0x80, 0x3E, 0,   0,   0,   0x7D, 0,   0,   2,   0,   16, 0});
    for (size_t i = 0; i < Frames().size(); ++i) {
        Append(b, {'0', '0', 'd', 'c'});
        Put32Le(b, uint32_t(Frames()[i].data.size()));
        Append(b, Frames()[i].data);
        // An audio chunk follows the last frame too, which gives the parser a boundary to finish
        // it on.
        Append(b, {'0', '1', 'w', 'b'});
        Put32Le(b, 64);
        b.resize(b.size() + 64, 0x22);
    }
    return b;
}

Bytes PacketStream() {
    Bytes out;
    uint32_t n = 1;
    for (const Bytes& s : SliceElementaryStream(Concat(Frames()))) {
        Append(out, F2VideoPacket(s, 352, 288, 25, n++));
        // n has already moved on to the next packet's number, so audio follows packets 2, 5, 8 and
        // so on.
        if (n % 3 == 0) Append(out, F2AudioPacket(Bytes(80, 0x33), 0x0E, 4));
    }
    return out;
}

Bytes ProgramStream() {
    Bytes ps = WriteProgramStream(Frames(), PsOptions{});
    Append(ps, PsAudioPack(Bytes(288, 0x44)));
    // One frame long enough to be joined.
    EncodedFrame big;
    big.key = true;
    big.data = Frames()[0].data;
    // Real key frame data stays at the front and the rest is filler; a run of 0x55 holds no start
    // code that could split the frame.
    big.data.resize(140000, 0x55);
    Append(ps, WriteProgramStream({big, Frames()[1]}, PsOptions{}));
    return ps;
}

Bytes Asf(bool multiple) {
    std::vector<AsfObject> objects;
    for (size_t i = 0; i < Frames().size(); ++i) {
        objects.push_back({1, StartCodeVideoFrame(Frames()[i], 176, 144, 25, uint8_t(i))});
        if (i % 2 == 1) objects.push_back({2, Bytes(160, uint8_t(i))});
    }
    AsfOptions o;
    // Has to match the 700 that Formats passes to CAsfParser as the packet size.
    o.packetSize = 700;
    o.multiplePayloads = multiple;
    o.audioStream = 2;
    return WriteAsf(objects, o);
}

using ParserFactory = std::function<std::unique_ptr<CStreamParser>(uint8_t*)>;

struct Format {
    const char* name;
    Bytes stream;
    ParserFactory make;
};

std::vector<Format> Formats() {
    std::vector<Format> f;
    f.push_back({"elementary stream", ElementaryStream(), [](uint8_t* h) {
                     return std::make_unique<CMpeg4EsParser>(h, CMpeg4EsParser::Mode::Plain);
                 }});
    const Bytes avi = Avi();
    f.push_back({"avi", avi, [avi](uint8_t* h) {
                     // The template is built from the undamaged header, so in the damaged rounds
                     // only the data fed to the parser is bad. The call names 4096 bytes, so the
                     // stream built by Avi has to stay at least that long.
                     const FRAME_INFO t = BuildAviTemplate(avi.data(), 4096);
                     return std::make_unique<CMpeg4EsParser>(h, CMpeg4EsParser::Mode::Avi, &t);
                 }});
    f.push_back({"packet stream", PacketStream(),
                 [](uint8_t* h) { return std::make_unique<CPacketMpeg4Parser>(h); }});
    f.push_back({"program stream", ProgramStream(),
                 [](uint8_t* h) { return std::make_unique<CProgramStreamParser>(h); }});
    f.push_back({"asf single", Asf(false),
                 [](uint8_t* h) { return std::make_unique<CAsfParser>(h, 700, 1); }});
    f.push_back({"asf multiple", Asf(true),
                 [](uint8_t* h) { return std::make_unique<CAsfParser>(h, 700, 1); }});
    return f;
}

// Start codes and markers the parsers react to, for planting into the damaged copies.
const uint8_t kCodes[] = {0xB6, 0xB0, 0x00, 0x20, 0xB2, 0xB3, 0xF0, 0xF1, 0xF2,
                          0xBA, 0xBB, 0xBC, 0xE0, 0xC0, 0xFC, 0xFD, 0xFA};

Bytes Damage(const Bytes& in, std::mt19937& rng) {
    Bytes b = in;
    // The range is set from the original size. Cutting therefore drops at least one byte and may
    // leave nothing, in which case the feeding loops do not run at all.
    std::uniform_int_distribution<size_t> pos(0, b.size() - 1);
    switch (rng() % 4) {
        case 0:  // cut short
            b.resize(pos(rng));
            break;
        case 1:  // flipped bits
            for (int i = 0, n = 1 + int(rng() % 40); i < n; ++i)
                b[pos(rng)] ^= uint8_t(1u << (rng() % 8));
            break;
        case 2:  // planted start codes and markers
            for (int i = 0, n = 1 + int(rng() % 20); i < n; ++i) {
                // Keeps the four bytes written here inside the buffer. The subtraction is
                // unsigned, so the input must be longer than four bytes; the test asserts more
                // than 1000.
                const size_t at = pos(rng) % (b.size() - 4);
                b[at] = 0, b[at + 1] = 0, b[at + 2] = 1;
                b[at + 3] = kCodes[rng() % sizeof kCodes];
                // 0x11, 0x5D is the start of an ASF packet and takes the place of the two zeros.
                // The chunk tag on the next line is written last, so it wins when both are drawn.
                if (rng() % 3 == 0) b[at] = 0x11, b[at + 1] = 0x5D;
                if (rng() % 5 == 0) std::copy_n("01wb", 4, b.begin() + long(at));
            }
            break;
        default:  // lengths overwritten with large values
            for (int i = 0, n = 1 + int(rng() % 20); i < n; ++i) {
                const size_t at = pos(rng) % (b.size() - 2);
                // Read as a big-endian 16-bit length this is at least 0xFF00, 65280; read as
                // little-endian it lies between 255 and 65535.
                b[at] = 0xFF, b[at + 1] = uint8_t(rng());
            }
            break;
    }
    return b;
}

// A record without payload may have any pointers, and one with a frame length of 0 need not place
// its payload in a frame. A failed ASSERT leaves only this function; the caller still copies the
// record, and CollectFrom skips null pointers.
void CheckRecord(const FRAME_INFO& rec) {
    if (rec.nPayloadLength == 0) return;
    ASSERT_NE(rec.pPayload, nullptr);
    if (rec.nFrameLength != 0) {
        ASSERT_NE(rec.pFrame, nullptr);
        EXPECT_GE(rec.pPayload, rec.pFrame);
        EXPECT_LE(rec.pPayload + rec.nPayloadLength, rec.pFrame + rec.nFrameLength);
    }
}

TEST(ContainersFuzz, DamagedInputsAreHandledSafely) {
    // The fixed seed gives the same damage on each run, so a failure can be repeated. The formats
    // share this one generator, so adding a format or a draw changes the damage of what follows.
    std::mt19937 rng(20261218);
    std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
    for (const Format& f : Formats()) {
        SCOPED_TRACE(f.name);
        ASSERT_GT(f.stream.size(), 1000u);
        for (int round = 0; round < 30; ++round) {
            const Bytes data = round == 0 ? f.stream : Damage(f.stream, rng);
            std::unique_ptr<CStreamParser> parser = f.make(hold.data());
            size_t video = 0;
            size_t off = 0;
            while (off < data.size()) {
                const size_t n = std::min(data.size() - off, size_t(1 + rng() % 6000));
                // Each piece has an allocation of its own, so the address sanitizer sees a read
                // past its end, or one through a pointer kept after the piece is gone.
                Bytes piece(data.begin() + long(off), data.begin() + long(off + n));
                parser->Input(piece.data(), piece.size());
                std::vector<Collected> got;
                while (const FRAME_INFO* rec = parser->NextFrame()) {
                    CheckRecord(*rec);
                    CollectFrom(*rec, got);  // reads every byte a record describes
                    if (rec->nType == kFrameTypeVideo && rec->nPayloadLength != 0) ++video;
                }
                off += n;
                // Resets land in the middle of a stream, about once in 50 pieces. Round 0 has
                // none, because its frames are counted.
                if (round != 0 && rng() % 50 == 0) parser->Reset(int(rng() % 3));
            }
            // The undamaged stream gives its frames (the last may wait for a boundary).
            if (round == 0) {
                EXPECT_GE(video + 1, Frames().size());
            }

            // The same bytes as the player gets them: 4096-byte blocks through the demuxer.
            CStreamDemuxer demuxer;
            // Only full blocks are fed: of 10000 bytes the last 1808 are left out, and data cut
            // below 4096 bytes is not fed at all. Feed's result is not looked at, so NextFrame is
            // also called after a refused block.
            for (size_t at = 0; at + 4096 <= data.size(); at += 4096) {
                Bytes block(data.begin() + long(at), data.begin() + long(at + 4096));
                demuxer.Feed(block.data(), block.size());
                std::vector<Collected> got;
                while (const FRAME_INFO* rec = demuxer.NextFrame()) {
                    CheckRecord(*rec);
                    CollectFrom(*rec, got);
                }
            }
        }
    }
}

}  // namespace
}  // namespace containers_test
