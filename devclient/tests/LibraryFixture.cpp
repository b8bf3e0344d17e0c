#include "LibraryFixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

extern "C" {
#include <libavutil/crc.h>
}

namespace devclient_test {

int CountingCallback(DevClientHandle live, int32_t kind, const uint8_t* data, int32_t length,
                     void* user) {
    auto* r = static_cast<Received*>(user);
    if (std::this_thread::get_id() == r->callerThread) r->callsOnCallerThread.fetch_add(1);
    if (kind != 0) r->kindNotZero.fetch_add(1);
    r->lastHandle.store(live);
    // zlib's CRC-32, the one the simulator reports: reflected, pre- and post-inverted.
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    // Stored without the final inversion, so the next body carries on the same CRC; Crc() inverts
    // on reading. The separate load and store rely on a single delivering thread.
    r->crcState.store(av_crc(table, r->crcState.load(), data, static_cast<size_t>(length)));
    if (r->keepData) {
        std::lock_guard<std::mutex> guard(r->dataLock);
        r->data.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    // Raised after the CRC and the data, so a test that sees the new count finds that body in
    // both.
    r->bytes.fetch_add(static_cast<uint64_t>(length));
    r->packets.fetch_add(1);
    return 0;
}

// The connected TCP sockets of this process whose peer is 127.0.0.1:port.
std::vector<int> SocketsTo(int port) {
    std::vector<int> found;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return found;
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
            peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            found.push_back(fd);
    }
    closedir(dir);
    return found;
}

uint32_t Crc32(const std::string& bytes) {
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    return ~av_crc(table, 0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.data()),
                   bytes.size());
}

}  // namespace devclient_test
