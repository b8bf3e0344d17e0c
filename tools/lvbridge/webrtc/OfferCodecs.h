#pragma once

#include <string>

#include "StreamAudio.h"
#include "player/BitstreamSniffer.h"

namespace lvbridge {

// What an SDP offer lets a stream of this codec and sound be sent as: the payload types the
// offerer gave them. A browser lists several H.264 variants; one with packetization mode 1 is
// taken (constrained baseline first: every browser decodes it, and decoders take the device's
// higher profiles under it as well).
struct OfferCodecs {
    int videoPayload = -1;  // -1: the offer has no video this stream can be sent as
    int audioPayload = -1;  // -1: no sound (none offered, or none to send)
    std::string problem;    // why there is no video, in words
};

OfferCodecs ChooseOfferCodecs(const std::string& offerSdp, VideoCodec codec, AudioFormat audio);

}  // namespace lvbridge
