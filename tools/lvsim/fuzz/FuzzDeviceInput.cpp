// libFuzzer target: everything lvsim reads from a client or a file (request bodies, recorded
// streams to replay).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/lvsim/ReplayFile.h"
#include "tools/lvsim/Requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lvsim::Warnings warnings;
    lvsim::LoginRequest login;
    lvsim::ReadLoginRequest(data, size, login, warnings);
    lvsim::MonitorRequest monitor;
    lvsim::ReadMonitorRequest(data, size, monitor, warnings);
    lvsim::KeepAliveRequest keepAlive;
    lvsim::ReadKeepAliveRequest(data, size, keepAlive, warnings);

    const auto file = lvsim::ReplayFile::FromBytes(std::vector<uint8_t>(data, data + size), 64);
    if (file) {
        // Periods cover the bytes exactly, in order.
        size_t next = 0;
        for (const auto& p : file->Periods()) {
            if (p.offset != next || p.size == 0) __builtin_trap();
            next += p.size;
        }
        if (next != size) __builtin_trap();
    }
    return 0;
}
