/*
 * Pushes bytes through a parser or the demuxer, turns each record into a copy that owns its bytes,
 * and decodes the video copies to compare picture quality. The feeding functions take the waiting
 * records before the next input, because that input ends the records' validity. The filters then
 * pick records by type, and the payloads go to the player's decoder in order. Nothing is flushed
 * at the end of the data, so a frame still waiting for its boundary does not appear.
 */
#include "player/tests/containers_Collect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "player/src/CPictureBuffer.h"
#include "player/VideoDecoder.h"
#include "player/src/CXvidDecoder.h"

namespace containers_test {

void CollectFrom(const FRAME_INFO& rec, std::vector<Collected>& out) {
    Collected c;
    c.info = rec;
    // The pointers are cleared so that a test cannot reach into memory that the next input may
    // change. A length with a null pointer leaves the copy empty while info keeps the length.
    c.info.pFrame = nullptr;
    c.info.pPayload = nullptr;
    if (rec.nFrameLength > 0 && rec.pFrame != nullptr) {
        c.frame.assign(rec.pFrame, rec.pFrame + rec.nFrameLength);
    }
    if (rec.nPayloadLength > 0 && rec.pPayload != nullptr) {
        c.payload.assign(rec.pPayload, rec.pPayload + rec.nPayloadLength);
    }
    out.push_back(std::move(c));
}

std::vector<Collected> FeedParser(CStreamParser& parser, const Bytes& data, size_t chunk) {
    std::vector<Collected> out;
    // chunk must not be 0, or the offset never moves. 10000 bytes in chunks of 4096 go in as 4096,
    // 4096 and 1808.
    for (size_t off = 0; off < data.size(); off += chunk) {
        const size_t n = std::min(chunk, data.size() - off);
        // A copy, spoilt after use, so that a parser keeping a pointer into its input is caught.
        Bytes piece(data.begin() + long(off), data.begin() + long(off + n));
        parser.Input(piece.data(), piece.size());
        while (const FRAME_INFO* rec = parser.NextFrame()) CollectFrom(*rec, out);
        piece.assign(piece.size(), 0xEE);
    }
    return out;
}

std::vector<Collected> FeedDemuxer(CStreamDemuxer& demuxer, const Bytes& data) {
    constexpr size_t kBlock = 4096;
    std::vector<Collected> out;
    for (size_t off = 0; off < data.size(); off += kBlock) {
        const size_t n = std::min(kBlock, data.size() - off);
        Bytes block(data.begin() + long(off), data.begin() + long(off + n));
        // After a negative result the block is given up: no records are taken and the feed goes on
        // with the next block.
        if (demuxer.Feed(block.data(), block.size()) < 0) continue;
        while (const FRAME_INFO* rec = demuxer.NextFrame()) CollectFrom(*rec, out);
        block.assign(n, 0xEE);
    }
    return out;
}

std::vector<Collected> OfType(const std::vector<Collected>& frames, uint32_t type) {
    std::vector<Collected> out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out),
                 [type](const Collected& c) { return c.info.nType == type; });
    return out;
}

std::vector<Collected> VideoOnly(const std::vector<Collected>& frames) {
    return OfType(frames, kFrameTypeVideo);
}

namespace {

class PictureCollector : public IPictureSink {
public:
    void OnPicture(const DecodedPicture& p) override {
        Picture pic;
        pic.width = p.nWidth;
        pic.height = p.nHeight;
        const size_t ySize = size_t(p.nWidth) * p.nHeight;
        // Chroma sides are rounded up, so a width of 5 has 3 chroma samples. The planes are read
        // as packed rows, with no gap between one row and the next.
        const size_t cSize = size_t((p.nWidth + 1) / 2) * ((p.nHeight + 1) / 2);
        pic.planes.assign(p.pY, p.pY + ySize);
        pic.planes.insert(pic.planes.end(), p.pU, p.pU + cSize);
        pic.planes.insert(pic.planes.end(), p.pV, p.pV + cSize);
        pictures.push_back(std::move(pic));
    }
    std::vector<Picture> pictures;
};

}  // namespace

std::vector<Picture> DecodeWithPlayer(const std::vector<Collected>& video) {
    CPictureBuffer buffer;
    CXvidDecoder decoder(buffer);
    PictureCollector sink;
    // An empty result makes the callers' picture count checks fail.
    if (decoder.Create(false, 0) != 0) return {};
    for (const Collected& c : video) {
        if (c.info.nType != kFrameTypeVideo || c.payload.empty()) continue;
        decoder.DecodeFrame(c.payload.data(), uint32_t(c.payload.size()),
                            c.info.nSubType == kVideoI, sink);
    }
    return sink.pictures;
}

void ExpectDecodesLikeTheReference(const std::vector<Collected>& video,
                                   const std::vector<EncodedFrame>& sent, int width, int height,
                                   bool noise) {
    std::vector<Bytes> frames;
    for (const EncodedFrame& f : sent) frames.push_back(f.data);
    const std::vector<Picture> reference =
        test_media::DecodeReference(test_media::Codec::Mpeg4, frames);
    // Without this, two decoders that both gave nothing would compare as equal and the loop would
    // check nothing.
    ASSERT_FALSE(reference.empty());
    const std::vector<Picture> ours = DecodeWithPlayer(video);
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const Picture source = test_media::MakeTestPicture(width, height, int(i), noise);
        EXPECT_GE(test_media::Psnr(ours[i], source), test_media::Psnr(reference[i], source) - 1.0)
            << i;
    }
}

}  // namespace containers_test
