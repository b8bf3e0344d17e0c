/*
 * Builds byte streams in memory around frames that are already encoded, so a test knows which
 * payload bytes a parser must give back. Four independent layouts are written: 16-byte-header
 * packets with fixed slices, an MPEG program stream, start-code framing and ASF. All of them grow
 * a Bytes buffer through the same small Put and Append helpers, which add at the end, so the order
 * of the calls is the order of the fields. Sizes and offsets are worked out before the bytes they
 * describe are appended, and the program stream and ASF writers throw std::logic_error for some
 * sizes that cannot be laid out.
 */
#include "player/tests/containers_StreamWriters.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace containers_test {

// Only the low 16 bits are stored; anything above them is dropped without an error, so callers
// must keep values in range.
void Put16Le(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32Le(Bytes& out, uint32_t v) {
    // Low half first: 0x12345678 comes out as 78 56 34 12.
    Put16Le(out, v & 0xFFFF);
    Put16Le(out, v >> 16);
}

void Put16Be(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes Concat(const std::vector<EncodedFrame>& frames) {
    Bytes es;
    for (const EncodedFrame& f : frames) Append(es, f.data);
    return es;
}

// --- 00 00 01 F2 packet stream ---------------------------------------------------------------

std::vector<Bytes> SliceElementaryStream(const Bytes& es) {
    std::vector<Bytes> slices;
    // With 2500 bytes the offsets are 0, 1024 and 2048; the last slice holds 452 bytes of data and
    // 572 zero bytes. An empty stream gives no slices at all.
    for (size_t off = 0; off < es.size(); off += kF2Slice) {
        Bytes s(es.begin() + long(off), es.begin() + long(std::min(es.size(), off + kF2Slice)));
        s.resize(kF2Slice, 0);
        slices.push_back(std::move(s));
    }
    return slices;
}

Bytes F2VideoPacket(const Bytes& slice, int width, int height, int fps, uint32_t sequence) {
    // The rate sits in the upper five bits of its byte, so 25 becomes 0xC8 and rates above 31 lose
    // their top bits.
    Bytes p = {0x00, 0x00, 0x01, 0xF2, 0x00, uint8_t(fps << 3)};
    // The size is stored in units of 16 pixels, width from bit 3 and height from bit 9. For
    // 352x288 that is 22 << 3 | 18 << 9 = 0x24B0. Widths of 1024 or more would run into the height
    // bits, and sizes that are not multiples of 16 round down.
    Put16Le(p, uint32_t((width / 16) << 3) | uint32_t((height / 16) << 9));
    Put32Le(p, 0);
    Put32Le(p, sequence);
    Append(p, slice);
    return p;
}

Bytes F2AudioPacket(const Bytes& payload, uint8_t encodeType, uint8_t rateCode) {
    Bytes p = {0x00, 0x00, 0x01, 0xF0, encodeType, rateCode};
    // The length field has 16 bits and counts the payload alone, not the 16-byte header, so the
    // payload must stay below 65536 bytes.
    Put16Le(p, uint32_t(payload.size()));
    Put32Le(p, 0);
    Put32Le(p, 0);
    Append(p, payload);
    return p;
}

// --- MPEG program stream ------------------------------------------------------------------------

namespace {

// Size of an encoded PTS, the one optional PES header field that PesPacket writes.
constexpr size_t kPesPtsHeader = 5;
// The PES_packet_length of a packet that leaves its frame open. With the 3 fixed header bytes and
// the 5-byte PTS it leaves room for 65524 payload bytes.
constexpr uint32_t kJoinPacketLength = 65532;

Bytes PackHeader() {
    // MPEG-2 pack: SCR 0 with its marker bits, a mux rate, no stuffing.
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

Bytes SystemHeader() {
    Bytes h = {0x00, 0x00, 0x01, 0xBB};
    // Counts the bytes after the length field, so it must change together with body. The whole
    // header takes 18 bytes.
    Put16Be(h, 12);
    const uint8_t body[] = {0x80, 0x9C, 0x41, 0x04, 0xE1,
                            0x7F, 0xE0, 0xE0, 0xE8,  // video stream, buffer bound
                            0xC0, 0xC0, 0x20};       // audio stream, buffer bound
    h.insert(h.end(), std::begin(body), std::end(body));
    return h;
}

// A program stream map whose program descriptor is long enough to put the frame-rate byte at
// `rateAt` bytes from the map's first byte.
Bytes StreamMap(size_t rateAt, uint8_t fps) {
    if (rateAt < 13) throw std::logic_error("frame-rate byte inside the map header");
    // The last data byte must land on rateAt. Behind a pack header and a system header (14 + 18
    // bytes) rateAt is 81 - 32 = 49, so descLen is 38 and the data fills map bytes 12 to 49.
    const size_t descLen = rateAt - 12 + 1;  // descriptor data from map byte 12 up to rateAt
    Bytes m = {0x00, 0x00, 0x01, 0xBC};
    const size_t infoLen = 2 + descLen;
    // Everything after the length field: two flag bytes, the descriptor length field, the
    // descriptors, the length field of the stream list, one 4-byte stream entry and the CRC. With
    // descLen 38 that is 54.
    Put16Be(m, uint32_t(2 + 2 + infoLen + 2 + 4 + 4));
    m.push_back(0x80);  // current, version 0
    m.push_back(0x01);  // marker
    Put16Be(m, uint32_t(infoLen));
    m.push_back(0x80);  // private descriptor carrying the device's parameters
    // The descriptor length is a single byte, so descLen must not pass 255.
    m.push_back(uint8_t(descLen));
    for (size_t i = 0; i < descLen; ++i) m.push_back(uint8_t(i == descLen - 1 ? fps : 0x11));
    Put16Be(m, 4);
    m.push_back(0x10);  // MPEG-4 part 2 video
    m.push_back(0xE0);
    Put16Be(m, 0);
    Put32Le(m, 0);  // CRC, not checked by the reader
    return m;
}

Bytes PaddingPacket(size_t rateAt, uint8_t fps) {
    if (rateAt < 6) throw std::logic_error("frame-rate byte inside the padding header");
    Bytes p = {0x00, 0x00, 0x01, 0xBE};
    // The payload starts at byte 6 and ends exactly on the rate byte. For rateAt 49 that is 44
    // bytes, 43 of filler and then fps.
    const size_t len = rateAt - 6 + 1;
    Put16Be(p, uint32_t(len));
    for (size_t i = 0; i < len; ++i) p.push_back(i == len - 1 ? fps : 0xFF);
    return p;
}

// A PES packet with a PTS and `stuffing` stuffing bytes in its header.
Bytes PesPacket(uint8_t streamId, const uint8_t* payload, size_t size, size_t stuffing) {
    const size_t hdl = kPesPtsHeader + stuffing;
    // PES_packet_length counts from the two flag bytes on: those two, the header length byte, the
    // PTS with its stuffing, and the payload.
    const size_t length = 3 + hdl + size;
    if (length > 0xFFFF) throw std::logic_error("PES packet too long");
    Bytes p = {0x00, 0x00, 0x01, streamId};
    Put16Be(p, uint32_t(length));
    p.push_back(0x81);
    p.push_back(0x80);
    // Counts only the bytes that follow it, PTS and stuffing. A reader uses it to find the
    // payload, so it has to grow with the stuffing.
    p.push_back(uint8_t(hdl));
    const uint8_t pts[] = {0x21, 0x00, 0x01, 0x00, 0x01};
    p.insert(p.end(), std::begin(pts), std::end(pts));
    p.insert(p.end(), stuffing, 0xFF);
    p.insert(p.end(), payload, payload + size);
    return p;
}

}  // namespace

// Only key frames get headers between the pack header and the first video packet. Continuation
// packets of a long frame follow directly, without a pack of their own.
Bytes WriteProgramStream(const std::vector<EncodedFrame>& frames, const PsOptions& options) {
    Bytes out;
    const uint8_t fps = uint8_t(options.fps);
    for (const EncodedFrame& f : frames) {
        Bytes pack = PackHeader();
        if (f.key) {
            if (options.headers != PsIFrameHeaders::MapOnly) Append(pack, SystemHeader());
            if (options.headers == PsIFrameHeaders::SystemOnly) {
                // The headers so far are part of the offset, so the filler shrinks as the pack
                // grows. The rate byte then stays at pack byte 81 whether or not a system header
                // comes first.
                Append(pack, PaddingPacket(kPsFrameRateOffset - pack.size(), fps));
            } else {
                Append(pack, StreamMap(kPsFrameRateOffset - pack.size(), fps));
            }
            // Guards the layout against changes to the header sizes, because a moved rate byte
            // would otherwise only show up as a wrong frame rate in the parser.
            if (pack[kPsFrameRateOffset] != fps)
                throw std::logic_error("frame-rate byte misplaced");
        }
        const uint8_t* data = f.data.data();
        size_t left = f.data.size();
        // The first packet of a long frame has PES_packet_length 65532; its continuations carry
        // 65510 or 65512 payload bytes while more follow, and any other length at the end.
        const size_t firstMax = kJoinPacketLength - 3 - kPesPtsHeader;
        // The comparison is strict because a payload of exactly 65524 bytes yields length 65532,
        // the mark of an open frame. Such a frame goes through the long path and is closed by an
        // empty packet.
        if (left < firstMax) {
            Append(pack, PesPacket(0xE0, data, left, 0));
            Append(out, pack);
            continue;
        }
        Append(pack, PesPacket(0xE0, data, firstMax, 0));
        Append(out, pack);
        data += firstMax;
        left -= firstMax;
        bool alternate = false;
        for (;;) {
            const size_t chunk = alternate ? 65512 : 65510;
            if (left >= chunk) {
                // Stuffing makes up the difference, 14 bytes for 65510 and 12 for 65512, so
                // PES_packet_length stays at 65532 for both continuation sizes.
                const size_t stuffing = kJoinPacketLength - 3 - kPesPtsHeader - chunk;
                Append(out, PesPacket(0xE0, data, chunk, stuffing));
                data += chunk;
                left -= chunk;
                alternate = !alternate;
                continue;
            }
            // A 150000-byte frame goes out as 65524, then 65510, and ends here with the remaining
            // 18966 bytes.
            Append(out, PesPacket(0xE0, data, left, 0));  // closes the frame, even when empty
            break;
        }
    }
    return out;
}

Bytes PsAudioPack(const Bytes& payload) {
    Bytes pack = PackHeader();
    // PesPacket throws when the payload exceeds 65527 bytes, since audio is never split over
    // packets here.
    Append(pack, PesPacket(0xC0, payload.data(), payload.size(), 0));
    return pack;
}

// --- private start-code framing ---------------------------------------------------------------

Bytes StartCodeVideoFrame(const EncodedFrame& frame, int width, int height, int fps,
                          uint8_t sequence) {
    const uint32_t len = uint32_t(frame.data.size());
    Bytes p;
    // Key frames get a 16-byte header with rate and size, other frames an 8-byte one. Both end
    // with the same length and sequence bytes.
    if (frame.key) {
        p = {0x00,
             0x00,
             0x01,
             0xFC,
             0x01,
             uint8_t((fps & 0x1F) | (1 << 5)),
             uint8_t(width / 8),
             uint8_t(height / 8)};
        // Fixed values packed into one word at bits 26, 22, 17, 12 and 6, so every key frame
        // carries the same four bytes.
        Put32Le(p, (uint32_t(26) << 26) | (6u << 22) | (1u << 17) | (12u << 12) | (30u << 6));
    } else {
        p = {0x00, 0x00, 0x01, 0xFD};
    }
    // The length is 24 bits, low byte first: 300000 is written as E0 93 04. It counts the frame
    // data without the header.
    p.push_back(uint8_t(len));
    p.push_back(uint8_t(len >> 8));
    p.push_back(uint8_t(len >> 16));
    p.push_back(sequence);
    Append(p, frame.data);
    return p;
}

// --- ASF -------------------------------------------------------------------------------------

namespace {

using Guid = std::array<uint8_t, 16>;

// The Guid arrays hold their bytes in file order, since PutGuid copies them without any swapping.
const Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kVideoMedia = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kNoErrorCorrection = {0x00, 0x57, 0xFB, 0x20, 0x55, 0x5B, 0xCF, 0x11,
                                 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

void PutGuid(Bytes& out, const Guid& g) { out.insert(out.end(), g.begin(), g.end()); }
void Put64Le(Bytes& out, uint64_t v) {
    Put32Le(out, uint32_t(v));
    Put32Le(out, uint32_t(v >> 32));
}

Bytes StreamPropertiesObject(const Guid& type, uint8_t stream) {
    Bytes specific;
    // Any type other than kVideoMedia gets the audio format block. Both blocks are constants, so
    // the declared 352x288 does not follow the size of the frames actually carried.
    if (type == kVideoMedia) {
        Put32Le(specific, 352);
        Put32Le(specific, 288);
        specific.push_back(0x02);
        // Size of the bitmap header that follows; the next field repeats it as that header's own
        // first member. The 20 zero bytes at the end complete the 40.
        Put16Le(specific, 40);
        Put32Le(specific, 40);
        Put32Le(specific, 352);
        Put32Le(specific, 288);
        Put16Le(specific, 1);
        Put16Le(specific, 24);
        specific.insert(specific.end(), {'M', 'P', '4', 'S'});
        specific.resize(specific.size() + 20, 0);
    } else {
        Put16Le(specific, 7);  // G.711 mu-law
        Put16Le(specific, 1);
        Put32Le(specific, 8000);
        Put32Le(specific, 8000);
        Put16Le(specific, 1);
        Put16Le(specific, 8);
        Put16Le(specific, 0);
    }
    Bytes o;
    PutGuid(o, kStreamProperties);
    // 78 bytes is the fixed part up to the type-specific data, with the object's GUID and size
    // included. Video adds 51 bytes and audio 18.
    Put64Le(o, 78 + specific.size());
    PutGuid(o, type);
    PutGuid(o, kNoErrorCorrection);
    Put64Le(o, 0);
    Put32Le(o, uint32_t(specific.size()));
    Put32Le(o, 0);
    Put16Le(o, stream);
    Put32Le(o, 0);
    Append(o, specific);
    return o;
}

// One piece of a media object. data points into the caller's AsfObject and is not owned, so the
// objects must stay unchanged until the piece has been copied into a packet.
struct Fragment {
    uint8_t stream;
    uint8_t objectNumber;
    uint32_t offset;
    uint32_t objectSize;
    const uint8_t* data;
    size_t size;
};

void PutPayloadHeader(Bytes& p, const Fragment& f) {
    p.push_back(f.stream);
    p.push_back(f.objectNumber);
    Put32Le(p, f.offset);
    // Length of the replicated data: the object size and a presentation time, four bytes each. The
    // time is zero in every payload.
    p.push_back(8);
    Put32Le(p, f.objectSize);
    Put32Le(p, 0);
}

}  // namespace

Bytes WriteAsf(const std::vector<AsfObject>& objects, const AsfOptions& options) {
    const size_t ps = options.packetSize;
    // Header sizes that must match what is written below: 10 packet bytes plus the 15 of
    // PutPayloadHeader make 25. The multiple form has 10 plus a count byte, and each payload takes
    // 15 plus a 16-bit length.
    constexpr size_t kSingleHeader = 25;
    constexpr size_t kMultiHeader = 11;
    constexpr size_t kMultiPayloadHeader = 17;
    if (ps <= kSingleHeader + 1 || ps > 0xFFFF) throw std::logic_error("packet size");

    // Data packets first, so the headers can state their count.
    std::vector<Bytes> packets;
    size_t objIndex = 0;
    size_t objOffset = 0;
    // Moves past finished objects. An empty object is passed over too: it produces no payload but
    // still uses up its object number.
    auto skipDone = [&]() {
        while (objIndex < objects.size() && objOffset >= objects[objIndex].data.size()) {
            ++objIndex;
            objOffset = 0;
        }
    };
    auto nextFragment = [&](size_t room, Fragment& f) {
        skipDone();
        if (objIndex >= objects.size() || room == 0) return false;
        const AsfObject& o = objects[objIndex];
        f.stream = o.stream;
        // Taken from the position in the list and wraps after 255, so object 256 is numbered 0
        // again.
        f.objectNumber = uint8_t(objIndex);
        f.offset = uint32_t(objOffset);
        f.objectSize = uint32_t(o.data.size());
        f.data = o.data.data() + objOffset;
        f.size = std::min(room, o.data.size() - objOffset);
        objOffset += f.size;
        return true;
    };
    for (;;) {
        Bytes p;
        Fragment f{};
        if (!options.multiplePayloads) {
            if (!nextFragment(ps - kSingleHeader, f)) break;
            // The flag bytes declare the widths of the fields that follow: a 16-bit padding
            // length, one-byte stream, object number and replicated length, and a 32-bit offset.
            // They must change together with PutPayloadHeader.
            p = {0x10, 0x5D};
            // With 1600-byte packets a 4000-byte object is split at offsets 0, 1575 and 3150. The
            // last piece has 850 bytes, which leaves 725 of padding.
            Put16Le(p, uint32_t(ps - kSingleHeader - f.size));
            Put32Le(p, 0);
            Put16Le(p, 0);
            PutPayloadHeader(p, f);
            p.insert(p.end(), f.data, f.data + f.size);
        } else {
            std::vector<Fragment> frags;
            size_t used = kMultiHeader;
            while (used + kMultiPayloadHeader < ps && frags.size() < 31) {
                const size_t room = ps - used - kMultiPayloadHeader;
                // Devices never split an audio block: it waits for the next packet.
                skipDone();
                // An unstarted audio block moves on only if the packet already holds something;
                // otherwise it is split, as waiting would never end. In a 1600-byte packet, 1200
                // video bytes leave room for 355: a 300-byte block still fits, a 400-byte one
                // waits.
                if (!frags.empty() && objIndex < objects.size() && objOffset == 0 &&
                    objects[objIndex].stream != options.videoStream &&
                    objects[objIndex].data.size() > room) {
                    break;
                }
                if (!nextFragment(room, f)) break;
                frags.push_back(f);
                used += kMultiPayloadHeader + f.size;
            }
            if (frags.empty()) break;
            p = {0x11, 0x5D};
            Put16Le(p, uint32_t(ps - used));
            Put32Le(p, 0);
            Put16Le(p, 0);
            // The low bits hold the number of payloads and 0x80 says that each payload length is a
            // 16-bit field, matching the Put16Le below.
            p.push_back(uint8_t(0x80 | frags.size()));
            for (const Fragment& g : frags) {
                PutPayloadHeader(p, g);
                Put16Le(p, uint32_t(g.size));
                p.insert(p.end(), g.data, g.data + g.size);
            }
        }
        // Fills the packet with exactly the padding its header declared; readers step through the
        // data object in fixed strides of the packet size.
        p.resize(ps, 0);
        packets.push_back(std::move(p));
    }

    Bytes fpo;
    PutGuid(fpo, kFileProperties);
    Put64Le(fpo, 104);
    fpo.resize(fpo.size() + 16, 0);  // file id
    Put64Le(fpo, 0);                 // file size
    Put64Le(fpo, 0);                 // creation date
    Put64Le(fpo, packets.size());
    Put64Le(fpo, 0);  // play duration
    Put64Le(fpo, 0);  // send duration
    Put64Le(fpo, 0);  // preroll
    Put32Le(fpo, 0);  // flags: broadcast-like, no seeking
    // Minimum and maximum packet size are equal, which declares that all packets have the same
    // length.
    Put32Le(fpo, uint32_t(ps));
    Put32Le(fpo, uint32_t(ps));
    Put32Le(fpo, 1000000);

    Bytes body;
    Append(body, fpo);
    Append(body, StreamPropertiesObject(kVideoMedia, options.videoStream));
    // Objects inside the header: file properties and the video stream, plus the audio stream if
    // one is declared. It must match what is appended to body.
    int count = 2;
    if (options.audioStream != 0) {
        Append(body, StreamPropertiesObject(kAudioMedia, uint8_t(options.audioStream)));
        ++count;
    }
    Bytes out;
    PutGuid(out, kHeaderObject);
    // 30 is the header object's own part: GUID, 64-bit size, object count and two reserved bytes.
    Put64Le(out, 30 + body.size());
    Put32Le(out, uint32_t(count));
    out.push_back(0x01);
    out.push_back(0x02);
    Append(out, body);

    PutGuid(out, kDataObject);
    // The size covers the 50-byte object header and all packets, so ten packets of 1600 bytes give
    // 16050.
    Put64Le(out, 50 + packets.size() * ps);
    out.resize(out.size() + 16, 0);
    Put64Le(out, packets.size());
    out.push_back(0x01);
    out.push_back(0x01);
    for (const Bytes& p : packets) Append(out, p);
    return out;
}

}  // namespace containers_test
