#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <string>

#include "player/BitstreamSniffer.h"

namespace lvbridge {

class DeviceStream;

// The first key frame tells the codec; a device that sends none in this time is refused.
constexpr int kCodecWaitMs = 4000;

// The pipeline that carries one codec from the appsrc "src" to the payloader "pay0".
std::string LaunchLineFor(VideoCodec codec);

// A shared media factory for one device stream: the first client's request wakes the device
// and builds the pipeline for the codec its first key frame shows; later clients share it.
GstRTSPMediaFactory* NewStreamFactory(DeviceStream& stream);

// True once after a request of client found its stream's device giving no picture (the library
// then answers it 400, which the server turns into 503).
bool TakeUnavailableMark(GstRTSPClient* client);

}  // namespace lvbridge
