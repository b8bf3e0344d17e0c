#pragma once

#include <string>

#include "player/VideoDecoder.h"

namespace lvbridge::onvif {

// One picture as a baseline JPEG (libavcodec's MJPEG encoder, 4:2:0, the picture's own
// limited range). False with the cause in error. Any thread; keeps nothing between calls.
bool EncodeJpeg(const DecodedPicture& picture, std::string& jpeg, std::string& error);

}  // namespace lvbridge::onvif
