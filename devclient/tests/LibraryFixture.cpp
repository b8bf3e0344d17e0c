/*
 * Sums up live data as it arrives, in atomics that the delivering thread writes while a test reads
 * them, and computes the same CRC-32 over a whole string for comparison.
 */
#include "LibraryFixture.h"

#include <stdlib.h>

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

uint32_t Crc32(const std::string& bytes) {
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    return ~av_crc(table, 0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.data()),
                   bytes.size());
}

}  // namespace devclient_test
