#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <cstdint>

// Keeps a folder of continuous-recording segments within an age and a total size: the oldest
// segments go first, a segment still being written never, and files that are not recordings
// (not NAME-CH-YYYYMMDD-HHMMSS[-N].mkv) are neither removed nor counted.
class RecordingRetention {
public:
    struct Limits {
        int64_t maxAgeSeconds = 0;   // by last write; 0 keeps any age
        uint64_t maxTotalBytes = 0;  // of the folder's recordings; 0 keeps any size
    };
    struct Result {
        int removed = 0;
        int failed = 0;          // could not be removed (kept, tried again next time)
        uint64_t bytesLeft = 0;  // of the recordings that remain
    };

    // Whether a file name is one of the recorder's.
    static bool IsRecording(const QString& fileName);
    // One pass over dir; inUse holds absolute paths of files being written.
    static Result Apply(const QString& dir, const Limits& limits, const QSet<QString>& inUse,
                        const QDateTime& now);
};
