/*
 * Builds a complete PNG in memory and writes it out in one go. The picture is flipped and its
 * colours reordered into raw rows, these are compressed with zlib, and the result is wrapped in
 * chunks behind the signature. The output file is opened only after that, so a refused size or a
 * failed compression leaves an existing file untouched.
 */
#include "tools/lvctl/PngWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lvctl {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// PNG stores its integers most significant byte first: 352 becomes 00 00 01 60.
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// length, type, data, CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    PutBE32(out, static_cast<uint32_t>(size));
    // An offset, not a pointer, because the inserts below may move the vector's storage. It also
    // starts the CRC after the length field, which the CRC does not cover.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    // IEND comes with a null pointer and size 0; its CRC then covers the four type bytes alone.
    if (size != 0) out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + size));
    PutBE32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool WritePngFromBottomUpBgr(const std::string& path, const uint8_t* pBgr, int32_t nWidth,
                             int32_t nHeight) {
    // Pictures are at most 1920 x 1216; the limit keeps every size below within 32 bits.
    if (pBgr == nullptr || nWidth <= 0 || nHeight <= 0 || nWidth > 16384 || nHeight > 16384) {
        std::fprintf(stderr, "lvctl: no picture to write\n");
        return false;
    }
    // At the limit a row takes 49152 bytes, and with its filter byte 16384 rows make 805322752
    // bytes.
    const size_t rowBytes = static_cast<size_t>(nWidth) * 3;
    // Each PNG row: filter type 0, then red, green, blue; the top row first.
    std::vector<uint8_t> raw((rowBytes + 1) * static_cast<size_t>(nHeight));
    for (int32_t y = 0; y < nHeight; ++y) {
        // Output row y comes from the opposite end of the bitmap: with 288 rows, y = 0 reads
        // source row 287 and y = 287 reads row 0.
        const uint8_t* src = pBgr + static_cast<size_t>(nHeight - 1 - y) * rowBytes;
        uint8_t* dst = raw.data() + static_cast<size_t>(y) * (rowBytes + 1);
        *dst++ = 0;
        for (int32_t x = 0; x < nWidth; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    // Starts as the worst-case size for the buffer; compress2 then replaces it with the length
    // really used. The vector keeps its larger size, which is why IDAT is given packedSize and not
    // packed.size().
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK) {
        std::fprintf(stderr, "lvctl: the picture could not be compressed\n");
        return false;
    }

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBE32(header, static_cast<uint32_t>(nWidth));
    PutBE32(header, static_cast<uint32_t>(nHeight));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filters, no interlace
    PutChunk(png, "IHDR", header.data(), header.size());
    PutChunk(png, "IDAT", packed.data(), packedSize);
    PutChunk(png, "IEND", nullptr, 0);

    if (path == "-") {
        // Without the flush, bytes could still sit in the stdio buffer and a write error would go
        // unnoticed.
        if (std::fwrite(png.data(), 1, png.size(), stdout) != png.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "lvctl: cannot write the picture to stdout\n");
            return false;
        }
        return true;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        std::fprintf(stderr, "lvctl: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Closing is part of the check, since buffered bytes may fail only then. release() gives up
    // ownership first, so the deleter cannot close the file a second time; after a short fwrite it
    // is the deleter that closes it.
    if (std::fwrite(png.data(), 1, png.size(), file.get()) != png.size() ||
        std::fclose(file.release()) != 0) {
        std::fprintf(stderr, "lvctl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace lvctl
