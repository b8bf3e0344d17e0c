#pragma once

#include <cstddef>
#include <string>

namespace lvbridge {

// One file of the web page, built into the program.
struct WebAsset {
    const char* path;  // "/index.html", "/js/grid.js"
    const char* contentType;
    const unsigned char* data;
    size_t size;
};

// The file served at path, or null.
const WebAsset* FindWebAsset(const std::string& path);

}  // namespace lvbridge
