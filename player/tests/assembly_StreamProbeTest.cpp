/*
 * Places stream signatures at chosen offsets in blocks of filler and checks which kind ProbeStream
 * reports for them. Small builders return the bytes of one signature or header, Block lays them
 * over the filler, and the block's pointer and length go to the probe. A table covers single
 * signatures, their limits and which one wins when two share a block, and later tests look at the
 * AVI and ASF fields of ProbeResult. The last two tests copy their input to heap buffers of the
 * exact size, so that a read past the end can be caught by a sanitizer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assembly_Fixtures.h"
#include "player/FRAME_INFO.h"
#include "player/src/StreamProbe.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A block of filler with the given pieces placed at the given offsets.
struct Piece {
    // Must not lie beyond the block's size: Block subtracts it from that size as an unsigned
    // number, and the difference would wrap to a huge copy limit.
    size_t at;
    Bytes bytes;
};
// Pieces are copied in list order, so where two overlap the later one wins. The filler 0x77 cannot
// be part of a 00 00 01 prefix, so start codes come from the pieces alone.
Bytes Block(std::initializer_list<Piece> pieces, size_t size = 4096) {
    Bytes b(size, 0x77);
    // A piece running past the end is cut there, as a block cuts a stream.
    for (const auto& p : pieces) {
        // A 131-byte piece placed at 4096 - 130 is copied for 130 bytes and loses its last one.
        std::memcpy(b.data() + p.at, p.bytes.data(), std::min(p.bytes.size(), size - p.at));
    }
    return b;
}

// Width and height are stored in units of 8, one byte each: 704x576 becomes 88 and 72. 2040 is the
// largest size that fits (255). 2560 / 8 is 320, which the cast cuts to 64, and the probe is still
// expected to accept that header.
Bytes StartCodeHeader(uint8_t code, int width, int height, int rate) {
    return {0x00,
            0x00,
            0x01,
            code,
            0x00,
            static_cast<uint8_t>(rate),
            static_cast<uint8_t>(width / 8),
            static_cast<uint8_t>(height / 8),
            0,
            0,
            0,
            0,
            0x10,
            0,
            0,
            0};
}

// Sizes are in units of 16, packed into one little-endian word with the width from bit 3 and the
// height from bit 9. 704x576 gives 44 << 3 | 36 << 9 = 0x4960, stored as 60 49. A width of 1024 or
// more would run into the height bits, and a rate above 31 would lose its top bits in the shift.
Bytes PacketHeader(int width, int height, int rate) {
    const uint32_t size = (uint32_t(width / 16) << 3) | (uint32_t(height / 16) << 9);
    return {0x00,
            0x00,
            0x01,
            0xF2,
            0x00,
            static_cast<uint8_t>(rate << 3),
            static_cast<uint8_t>(size),
            static_cast<uint8_t>(size >> 8),
            0,
            0,
            0,
            0,
            1,
            0,
            0,
            0};
}

// Both variants have the same kind and payload, so a good and a bad frame in the table differ by
// the checksum alone.
Bytes Zxav(bool good) {
    assembly_test::ZxavFrame f;
    f.kind = 0xFC;
    f.payload = Bytes(20, 0x61);
    f.badChecksum = !good;
    Bytes out;
    assembly_test::AppendZxav(out, f);
    return out;
}

Bytes Code(uint8_t c) { return {0x00, 0x00, 0x01, c}; }
// Copies up to the first zero byte and leaves the terminator out, so the four size bytes in the
// RIFF texts have to be nonzero.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

const Bytes kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// This identifier and kAsfAudio differ in their first four bytes and agree in the other twelve, so
// four bytes are enough to tell them apart.
const Bytes kAsfVideo = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                         0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Bytes kAsfAudio = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                         0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

struct Case {
    const char* name;
    Bytes block;
    int kind;
};

TEST(AssemblyStreamProbe, EverySignatureAndItsConditions) {
    // Several cases sit on either side of a limit. FD at 4096 - 15 has its 4 code bytes and 11
    // more and is refused; one byte earlier there are 12 more and it counts. Cases with two pieces
    // fix the priority: a packet header or a ZXAV frame beats a start code, and a pack header
    // beats a VOP that comes before it.
    const Case cases[] = {
        {"nothing", Block({}), 0},
        {"start-code I-frame", Block({{100, StartCodeHeader(0xFC, 704, 576, 25)}}), 4},
        {"start-code FB", Block({{100, StartCodeHeader(0xFB, 352, 288, 12)}}), 4},
        {"FC too narrow", Block({{100, StartCodeHeader(0xFC, 8, 576, 25)}}), 0},
        {"FC too low", Block({{100, StartCodeHeader(0xFC, 704, 8, 25)}}), 0},
        {"FC 16x16", Block({{100, StartCodeHeader(0xFC, 16, 16, 25)}}), 4},
        {"FC 2560x1440, width wrapped in its byte",
         Block({{100, StartCodeHeader(0xFC, 2560, 1440, 25)}}), 4},
        {"FC 4K clamped to 2040x2040", Block({{100, StartCodeHeader(0xFC, 2040, 2040, 25)}}), 4},
        {"FC rate 0", Block({{100, StartCodeHeader(0xFC, 704, 576, 0)}}), 0},
        {"FC 1920x1216 rate 31", Block({{100, StartCodeHeader(0xFC, 1920, 1216, 31)}}), 4},
        {"P-frame code alone", Block({{10, Code(0xFD)}}), 4},
        {"audio FA", Block({{10, Code(0xFA)}}), 4},
        {"FE", Block({{10, Code(0xFE)}}), 4},
        {"FD with 11 bytes after it", Block({{4096 - 15, Code(0xFD)}}), 0},
        {"FD with 12 bytes after it", Block({{4096 - 16, Code(0xFD)}}), 4},
        {"audio F0 alone", Block({{10, Code(0xF0)}}), 6},
        {"F0 and FD", Block({{10, Code(0xF0)}, {500, Code(0xFD)}}), 4},
        {"VOP", Block({{10, Code(0xB6)}}), 1},
        {"pack header", Block({{10, Code(0xBA)}}), 7},
        {"pack before VOP wins", Block({{10, Code(0xB6)}, {40, Code(0xBA)}}), 7},
        {"packet stream", Block({{200, PacketHeader(704, 576, 25)}}), 5},
        {"packet stream 176x144", Block({{200, PacketHeader(176, 144, 1)}}), 5},
        {"packet stream odd width", Block({{200, PacketHeader(640, 480, 25)}}), 0},
        {"packet stream rate 0", Block({{200, PacketHeader(352, 288, 0)}}), 0},
        {"packet stream beats start code",
         Block({{10, StartCodeHeader(0xFC, 704, 576, 25)}, {300, PacketHeader(720, 480, 30)}}), 5},
        {"ZXAV", Block({{64, Zxav(true)}}), 8},
        {"ZXAV bad checksum", Block({{64, Zxav(false)}}), 0},
        {"ZXAV beats start code", Block({{10, Code(0xFD)}, {64, Zxav(true)}}), 8},
        {"ZXAV with 19 bytes after magic", Block({{4096 - 23, Zxav(true)}}), 0},
        {"RIFF AVI",
         Block({{0, Text("RIFF\x10\x20\x30\x40"
                         "AVI LIST")}}),
         1},
        {"RIFF WAVE",
         Block({{0, Text("RIFF\x10\x20\x30\x40"
                         "WAVEfmt ")}}),
         0},
    };
    for (const Case& c : cases) {
        // The offsets counted back from 4096 test the right limit only if the block has exactly
        // that size.
        ASSERT_EQ(c.block.size(), 4096u) << c.name;
        EXPECT_EQ(ProbeStream(c.block.data(), c.block.size()).nKind, c.kind) << c.name;
    }
}

TEST(AssemblyStreamProbe, AviIsDecidedAtOnceAndPassesTheRestOfTheBlock) {
    // The literal is split after \x40 because a hex escape takes in every hex digit that follows
    // and would swallow the A of AVI.
    const Bytes block = Block({{0, StartCodeHeader(0xFC, 704, 576, 25)},
                               {100, Text("RIFF\x10\x20\x30\x40"
                                          "AVI LIST")},
                               {2000, PacketHeader(704, 576, 25)}});
    const ProbeResult r = ProbeStream(block.data(), block.size());
    EXPECT_EQ(r.nKind, kStreamKindMpeg4);
    EXPECT_TRUE(r.bAvi);
    // The result points into the probed block, so the block has to outlive any use of it. The
    // length runs from the RIFF text to the block's end, here 3996 bytes.
    EXPECT_EQ(r.pAviData, block.data() + 100);
    EXPECT_EQ(r.nAviData, 4096u - 100);
    // A plain VOP is kind 1 too, but not AVI.
    const Bytes vop = Block({{10, Code(0xB6)}});
    EXPECT_FALSE(ProbeStream(vop.data(), vop.size()).bAvi);
}

// The packet size goes in little-endian at bytes 122 to 125: 3200 is 0xC80, stored as 80 0C 00 00.
Bytes AsfHeaderWithPacketSize(uint32_t size) {
    Bytes h = kAsfHeader;
    h.resize(131, 0);
    for (int i = 0; i < 4; ++i) h[122 + i] = static_cast<uint8_t>(size >> (8 * i));
    return h;
}

// Stream 3 is stored as 0x83, so a reader that does not mask the top bit would report 131.
Bytes StreamProperties(const Bytes& type, uint8_t stream) {
    Bytes s = type;
    s.resize(81, 0);
    s[48] = static_cast<uint8_t>(0x80 | stream);  // top bit (encrypted) is not the number
    return s;
}

TEST(AssemblyStreamProbe, AsfPacketSizeAndVideoStream) {
    {
        // With no stream properties in the block, the video stream falls back to 1.
        const Bytes block = Block({{30, AsfHeaderWithPacketSize(3200)}});
        const ProbeResult r = ProbeStream(block.data(), block.size());
        EXPECT_EQ(r.nKind, kStreamKindAsf);
        EXPECT_EQ(r.nAsfPacketSize, 3200u);
        EXPECT_EQ(r.nAsfVideoStream, 1u);
    }
    {
        // The header covers bytes 30 to 160, so the properties at 400 leave it intact.
        const Bytes block =
            Block({{30, AsfHeaderWithPacketSize(3200)}, {400, StreamProperties(kAsfVideo, 3)}});
        const ProbeResult r = ProbeStream(block.data(), block.size());
        EXPECT_EQ(r.nKind, kStreamKindAsf);
        EXPECT_EQ(r.nAsfVideoStream, 3u);
    }
    {
        // Audio on stream 1 puts video on 2; audio elsewhere puts video on 1.
        const Bytes a1 =
            Block({{30, AsfHeaderWithPacketSize(3200)}, {400, StreamProperties(kAsfAudio, 1)}});
        EXPECT_EQ(ProbeStream(a1.data(), a1.size()).nAsfVideoStream, 2u);
        const Bytes a2 =
            Block({{30, AsfHeaderWithPacketSize(3200)}, {400, StreamProperties(kAsfAudio, 2)}});
        EXPECT_EQ(ProbeStream(a2.data(), a2.size()).nAsfVideoStream, 1u);
    }
    {
        // A header cut off by the block's end, or a packet size no packet can have, is not ASF.
        const Bytes cut = Block({{4096 - 130, AsfHeaderWithPacketSize(3200)}});
        // One byte of the 131 is missing here, and that is enough to refuse the header.
        EXPECT_EQ(ProbeStream(cut.data(), cut.size()).nKind, 0);
        const Bytes tiny = Block({{30, AsfHeaderWithPacketSize(10)}});
        EXPECT_EQ(ProbeStream(tiny.data(), tiny.size()).nKind, 0);
        const Bytes huge = Block({{30, AsfHeaderWithPacketSize(0x7FFFFFFF)}});
        EXPECT_EQ(ProbeStream(huge.data(), huge.size()).nKind, 0);
    }
    {
        // Stream properties without a header before them are not a signature.
        const Bytes block = Block({{400, StreamProperties(kAsfVideo, 3)}});
        EXPECT_EQ(ProbeStream(block.data(), block.size()).nKind, 0);
    }
}

TEST(AssemblyStreamProbe, ShortBlocksAreReadWithinTheirBounds) {
    // Signatures at the very end of short buffers, without the bytes their checks need: no
    // kind, and no read past the end (the sanitizer watches every read).
    const Bytes pieces[] = {Code(0xFC), Code(0xF2), Text("ZXAV"), Text("RIFF"), kAsfHeader};
    for (const Bytes& p : pieces) {
        // Leading zeros of 0, 5 and 10 bytes move the signature off the start of the buffer while
        // it still ends on the last byte.
        for (size_t extra = 0; extra < 12; extra += 5) {
            Bytes b(extra, 0x00);
            b.insert(b.end(), p.begin(), p.end());
            // An allocation of exactly this size, so a read past it is a heap overflow.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
            std::memcpy(exact.get(), b.data(), b.size());
            EXPECT_EQ(ProbeStream(exact.get(), b.size()).nKind, 0) << extra;
        }
    }
    // A null block gives no kind even when the length passed with it is not zero.
    EXPECT_EQ(ProbeStream(nullptr, 4096).nKind, 0);
}

TEST(AssemblyStreamProbe, AsfStreamPropertiesCutAtTheBlockEndAreReadWithinBounds) {
    // A whole ASF header, then a media type identifier cut after 4 to 15 of its 16 bytes at
    // the very end of the buffer: the header alone decides, and no byte past the end is read.
    for (const Bytes* type : {&kAsfVideo, &kAsfAudio}) {
        // Starts at 4 because the two types can be told apart from there on, which tempts a reader
        // to go on to the stream number. The buffers are 135 to 146 bytes long.
        for (size_t keep = 4; keep < type->size(); ++keep) {
            Bytes b = AsfHeaderWithPacketSize(3200);
            b.insert(b.end(), type->begin(), type->begin() + static_cast<std::ptrdiff_t>(keep));
            std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
            std::memcpy(exact.get(), b.data(), b.size());
            const ProbeResult r = ProbeStream(exact.get(), b.size());
            EXPECT_EQ(r.nKind, kStreamKindAsf) << keep;
            // The fallback value: a cut identifier must not change the stream number.
            EXPECT_EQ(r.nAsfVideoStream, 1u) << keep;
        }
    }
}

}  // namespace
