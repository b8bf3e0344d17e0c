// Parses arbitrary bytes as lvbridge's configuration file, in a folder that holds a good
// clients file and password file so that the checks past the file names are reached. Aborts
// when a configuration without problems breaks a rule the server relies on, when a problem
// line does not name the file or holds a control character (the lines go to a terminal or the
// journal), or when a secret read from a file shows in a problem line.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tools/lvbridge/BridgeConfig.h"

namespace {

constexpr char kDevicePassword[] = "Qz7-devpass-41";
constexpr char kClientPassword[] = "Wk3-clientpass-97";

void WriteSecret(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (chmod(path.c_str(), 0600) != 0) std::abort();
}

struct Folder {
    std::string dir;
    Folder() {
        char name[] = "/tmp/lv_fuzz_bridge_XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        dir = name;
        WriteSecret(dir + "/clients", std::string("viewer:") + kClientPassword + "\n");
        WriteSecret(dir + "/cam.password", std::string(kDevicePassword) + "\n");
    }
    ~Folder() {
        unlink((dir + "/clients").c_str());
        unlink((dir + "/cam.password").c_str());
        rmdir(dir.c_str());
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = folder.dir + "/lvbridge.json";
    std::vector<std::string> problems;
    const lvbridge::BridgeConfig config = lvbridge::ParseBridgeConfig(text, path, problems);

    for (const std::string& line : problems) {
        Check(line.rfind(path + ": ", 0) == 0);
        for (const char c : line) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        if (text.find(kDevicePassword) == std::string::npos) {
            Check(line.find(kDevicePassword) == std::string::npos);
        }
        if (text.find(kClientPassword) == std::string::npos) {
            Check(line.find(kClientPassword) == std::string::npos);
        }
    }
    Check(config.devices.size() <= lvbridge::kMaxDevices);
    std::set<std::string> names;
    for (const lvbridge::DeviceConfig& d : config.devices) {
        Check(lvbridge::IsSafeName(d.name) && names.insert(d.name).second);
        Check(d.port >= 1 && d.port <= 65535);
        // An address is dotted IPv4 or a host name: no blank, no control byte, no bracket.
        Check(!d.address.empty() && d.address.size() <= 253);
        for (const char c : d.address) {
            Check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-');
        }
        Check(d.password.find('\n') == std::string::npos);
        Check(!d.user.empty() && d.user.size() <= 64);
        Check(!d.channels.empty() && d.channels.size() <= 25);
        std::set<int32_t> channels(d.channels.begin(), d.channels.end());
        Check(channels.size() == d.channels.size());
        for (const int32_t c : d.channels) Check(c >= 1 && c <= 25);
    }
    if (problems.empty()) {
        Check(!config.devices.empty() && !config.clients.empty());
        Check(config.auth == "digest" || config.auth == "basic");
    }
    return 0;
}
