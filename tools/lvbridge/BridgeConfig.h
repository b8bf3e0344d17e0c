#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lvbridge {

// One device of the configuration file, with its password already read from its file.
struct DeviceConfig {
    std::string name;  // the first part of its URLs: letters, digits, '-' and '_'
    std::string address;
    int32_t port = 34567;
    std::string user = "admin";
    std::string password;  // from password_file; never in the configuration itself
    std::vector<int32_t> channels;
    // Browsers that cannot play its H.265 get it decoded and encoded again as H.264 at a
    // reduced size ("browser_transcode": true; costs a core's share per stream, see the docs).
    bool browserTranscode = false;
};

struct BridgeConfig {
    std::vector<DeviceConfig> devices;
    std::string auth = "digest";  // how RTSP clients prove who they are: digest or basic
    // RTSP client accounts ("user:password" lines) from clients_file.
    std::vector<std::pair<std::string, std::string>> clients;
};

// The largest configuration and secret files read.
constexpr size_t kMaxConfigBytes = 1024 * 1024;
constexpr size_t kMaxSecretBytes = 64 * 1024;
constexpr size_t kMaxDevices = 256;

// Reads and checks the file. Every problem found is one line in problems (the file's name
// first); the configuration is usable only when problems stays empty.
BridgeConfig LoadBridgeConfig(const std::string& path, std::vector<std::string>& problems);

// The same checks on text already read; path names the file in problems, and relative
// clients_file and password_file paths are taken from its folder.
BridgeConfig ParseBridgeConfig(const std::string& text, const std::string& path,
                               std::vector<std::string>& problems);

// A name fit for a URL path segment: 1..64 of [A-Za-z0-9_-], not starting with '-'.
bool IsSafeName(const std::string& name);

// Reads a secret file: a regular file of the running user or root that no one else may read or
// write (mode 0600 or stricter), at most kMaxSecretBytes. Empty string when fine, else what is
// wrong.
std::string ReadSecretFile(const std::string& path, std::string& content);

}  // namespace lvbridge
