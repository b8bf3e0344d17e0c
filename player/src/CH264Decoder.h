#pragma once

#include "CLibavVideoDecoder.h"
#include "CPictureBuffer.h"

// H.264 as the player's first decoders were made: beside a picture buffer. The pictures are
// libavcodec's own planes with their strides; the buffer is not written to.
class CH264Decoder : public CLibavVideoDecoder {
public:
    explicit CH264Decoder(CPictureBuffer& picture)
        : CLibavVideoDecoder(VideoCodec::H264, picture.Limits()) {}
};
