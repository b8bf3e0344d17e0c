#pragma once

#include <memory>
#include <vector>

#include "DeviceStream.h"
#include "http/HttpListener.h"

namespace lvbridge {

// The browser page: its files at "/" (index.html) and "/js/...", and "/api/streams", the list
// of served streams the page builds its grid from. Every path needs a logged-in client.
void AddWebPage(HttpListener& http, const std::vector<std::unique_ptr<DeviceStream>>& streams);

}  // namespace lvbridge
