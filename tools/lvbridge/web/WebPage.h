#pragma once

#include <memory>
#include <vector>

#include "DeviceStream.h"
#include "http/HttpListener.h"
#include "transcode/TranscodedStream.h"

namespace lvbridge {

// The browser page: its files at "/" (index.html) and "/js/...", and "/api/streams", the list
// of served streams the page builds its grid from. Every path needs a logged-in client.
// transcoded: H.265 streams made H.264 for browsers, listed as stream "h264".
void AddWebPage(HttpListener& http, const std::vector<std::unique_ptr<DeviceStream>>& streams,
                const std::vector<std::unique_ptr<TranscodedStream>>& transcoded);

}  // namespace lvbridge
