#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/DecodeSettings.h"

namespace lvbridge::onvif {

struct Snapshot {
    std::string jpeg;
    int width = 0;
    int height = 0;
};

// JPEG snapshots of the streams' latest key frames, decoded through the player's decoders.
// However many clients ask, a stream's key frame is decoded at most once a second: within that
// second, or while no newer key frame came, every caller gets the JPEG already made. Any
// thread; callers of one stream wait for its decode, other streams' callers do not.
class SnapshotCache {
public:
    using Clock = std::chrono::steady_clock;
    // Copies a stream's latest key frame and its serial (which changes with each new key
    // frame); false when the stream holds none.
    using KeyFrameFetch = std::function<bool(std::vector<uint8_t>& bytes, uint64_t& serial)>;

    explicit SnapshotCache(DecodeSettings settings,
                           std::chrono::milliseconds minInterval = std::chrono::milliseconds(1000));

    // The stream's snapshot; false with the cause in error when there is none to give.
    bool Get(const std::string& stream, const KeyFrameFetch& fetch, Snapshot& out,
             std::string& error);

    // Key frames decoded so far, over every stream.
    uint64_t Decodes() const;

private:
    struct Entry {
        std::mutex mutex;  // held through a decode
        bool have = false;
        Snapshot snapshot;
        uint64_t serial = 0;
        Clock::time_point madeAt{};
    };
    Entry& EntryOf(const std::string& stream);
    bool Decode(const std::vector<uint8_t>& bytes, Snapshot& out, std::string& error);

    const DecodeSettings m_settings;
    const std::chrono::milliseconds m_minInterval;
    mutable std::mutex m_mutex;  // the map; entries live as long as the cache
    std::map<std::string, std::unique_ptr<Entry>> m_entries;
    uint64_t m_decodes = 0;
};

}  // namespace lvbridge::onvif
