/*
 * Collects a folder's recordings with their sizes and write times, sorts them oldest first, then
 * removes the ones past the age limit or, while the total is too large, the next in line. The
 * total starts with busy segments included and shrinks with each removal.
 */
#include "app/viewer/RecordingRetention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

bool RecordingRetention::IsRecording(const QString& fileName) {
    // Only the number of digits is checked, not whether they form a real date or time.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9_-]+-[0-9]+-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.mkv$"));
    return pattern.match(fileName).hasMatch();
}

RecordingRetention::Result RecordingRetention::Apply(const QString& dir, const Limits& limits,
                                                     const QSet<QString>& inUse,
                                                     const QDateTime& now) {
    Result result;
    struct Segment {
        QString path;
        QDateTime written;
        uint64_t bytes;
        bool busy;
    };
    std::vector<Segment> segments;
    // Symbolic links are not followed: only the folder's own files are ever removed.
    for (const QFileInfo& f :
         QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        if (!IsRecording(f.fileName())) continue;
        const QString path = f.absoluteFilePath();
        // Both spellings are looked up, so a segment reached through a linked folder still counts
        // as busy.
        segments.push_back({path, f.lastModified(), static_cast<uint64_t>(f.size()),
                            inUse.contains(path) || inUse.contains(f.canonicalFilePath())});
        result.bytesLeft += static_cast<uint64_t>(f.size());
    }
    // Oldest first: by last write, then by name (names sort by their start time).
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
        return a.written != b.written ? a.written < b.written : a.path < b.path;
    });
    for (const Segment& s : segments) {
        const bool tooOld =
            limits.maxAgeSeconds > 0 && s.written.secsTo(now) > limits.maxAgeSeconds;
        // With a limit of 100 and segments of 50, 40 and 30, the first goes and the remaining 70
        // stay.
        const bool overSize = limits.maxTotalBytes > 0 && result.bytesLeft > limits.maxTotalBytes;
        if (s.busy || (!tooOld && !overSize)) continue;
        if (QFile::remove(s.path)) {
            ++result.removed;
            result.bytesLeft -= s.bytes;
        } else {
            // Its bytes stay in the total, so a newer segment may go in its place.
            ++result.failed;
        }
    }
    return result;
}
