#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <string>

#include "player/BitstreamSniffer.h"

namespace lvbridge {

class DeviceStream;

// The pipeline that carries one codec from the appsrc "src" to the payloader "pay0".
std::string LaunchLineFor(VideoCodec codec);

// A shared media factory for one device stream: the first client's request wakes the device
// and builds the pipeline for the codec its first key frame shows; later clients share it.
GstRTSPMediaFactory* NewStreamFactory(DeviceStream& stream);

}  // namespace lvbridge
