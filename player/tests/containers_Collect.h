#pragma once

// Feeds bytes to a parser or to the demuxer the way the parse thread does and keeps copies of
// every record and of the bytes it points at (the records themselves are only valid until the
// next input).

#include <cstddef>
#include <vector>

#include "player/CStreamDemuxer.h"
#include "player/CStreamParser.h"
#include "player/FRAME_INFO.h"
#include "testsupport/TestMedia.h"

namespace containers_test {

using test_media::Bytes;
using test_media::EncodedFrame;
using test_media::Picture;

struct Collected {
    FRAME_INFO info{};  // pointers cleared
    Bytes frame;        // nFrameLength bytes from pFrame
    Bytes payload;      // nPayloadLength bytes from pPayload
    bool IsVideo() const { return info.nType == kFrameTypeVideo; }
};

void CollectFrom(const FRAME_INFO& rec, std::vector<Collected>& out);

// Input in pieces of `chunk` bytes, taking every frame after each piece.
std::vector<Collected> FeedParser(CStreamParser& parser, const Bytes& data, size_t chunk);

// Feed in 4096-byte blocks, as the parse thread does; the last block may be shorter.
std::vector<Collected> FeedDemuxer(CStreamDemuxer& demuxer, const Bytes& data);

std::vector<Collected> VideoOnly(const std::vector<Collected>& frames);
std::vector<Collected> OfType(const std::vector<Collected>& frames, uint32_t type);

// Decodes the video frames with the player's MPEG-4 decoder, as the display tick does.
std::vector<Picture> DecodeWithPlayer(const std::vector<Collected>& video);

// The player's decode of video against libavcodec's decode of the frames sent (MakeTestPicture's
// pictures): as many pictures, each no more than 1 dB further from the picture encoded.
void ExpectDecodesLikeTheReference(const std::vector<Collected>& video,
                                   const std::vector<EncodedFrame>& sent, int width, int height,
                                   bool noise);

}  // namespace containers_test
