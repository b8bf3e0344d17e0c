#pragma once

#include <cstdint>
#include <string>

#include "player/BitstreamSniffer.h"
#include "player/CFramePipeline.h"
#include "player/CFrameSource.h"

namespace lvctl {

// The largest count a --frames style option takes.
constexpr long kMaxCount = 1000000000L;

// Parses a whole decimal number from 1 to kMaxCount.
bool ParseCount(const char* text, long& value);

// Input that shows no stream signature within this many bytes is no stream: reading stops
// (an endless source such as /dev/zero ends here).
constexpr uint64_t kMaxBytesBeforeSignature = 16u * 1024 * 1024;
// A device file (character or block) is read for at most this many bytes.
constexpr uint64_t kMaxDeviceFileBytes = 1024u * 1024 * 1024;

// What a stream file is: a private format (its bytes go through the player's parsers) or a
// standard file libavformat reads (ES, TS, Matroska, MP4), chosen by the first bytes' content.
struct StreamFileInfo {
    bool standard = false;
    std::string format;  // libavformat's name for a standard file
    VideoCodec codec = VideoCodec::Unknown;
    int width = 0;
    int height = 0;
    int32_t rate = 0;
    uint64_t frames = 0;  // video frames of a standard file
};

// Where a stream file's contents go: private-format bytes, or the frames of a standard file.
class IStreamFileInput {
public:
    virtual ~IStreamFileInput() = default;
    virtual void Bytes(const uint8_t* data, size_t length) = 0;
    virtual IFrameSink& Frames() = 0;
    virtual bool Stopped() const = 0;
    // The private parsers' kind so far (kStreamKindNone until a signature was found).
    virtual int StreamKind() const = 0;
    // Why reading stopped when kMaxBytesBeforeSignature bytes came with StreamKind() none.
    virtual std::string NothingFound(const char* path) const {
        return "no known stream signature in the first " +
               std::to_string(kMaxBytesBeforeSignature) + " bytes of " + path;
    }
};

// The one place lvctl reads stream files ("-": standard input), opened by OpenInput (devices
// only where devicesAllowed): a directory, input without a signature past a limit above, or a
// device file past its limit is an error. False after a message on stderr naming the command.
// info (may be null) tells what the file was.
bool ReadStreamFile(const char* path, IStreamFileInput& input, const char* command,
                    StreamFileInfo* info, bool devicesAllowed);

// ReadStreamFile into the pipeline until its end or until the pipeline stops, then finishes it.
bool FeedStreamFile(const char* path, CFramePipeline& pipeline, const char* command,
                    StreamFileInfo* info = nullptr);

}  // namespace lvctl
