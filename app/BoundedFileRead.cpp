/*
 * Sorts the outcome of platform::ReadSafeFile into read, missing or refused, and on that builds
 * the check that moves a refused settings file aside.
 */
#include "app/BoundedFileRead.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/SafeFile.h"

BoundedRead ReadBoundedRegularFile(const std::string& path, size_t maxBytes, std::string& out,
                                   std::string& why) {
    out.clear();
    platform::SafeFileRules rules;
    rules.maxBytes = maxBytes;
    std::string error;
    if (platform::ReadSafeFile(path, rules, out, error)) return BoundedRead::kRead;
    out.clear();
    // A missing file is known only by its error text: with any wording other than strerror(ENOENT)
    // it would count as refused.
    if (error == std::strerror(ENOENT)) return BoundedRead::kMissing;
    why = "is " + error;
    return BoundedRead::kRefused;
}

bool SettingsFileUsable(const std::string& path, size_t maxBytes) {
    std::string text;
    std::string why;
    if (ReadBoundedRegularFile(path, maxBytes, text, why) != BoundedRead::kRefused) return true;
    // The settings library would wait on a FIFO or take in any size: the file is put aside.
    const std::string aside = path + ".refused";
    // An earlier file at the .refused path is replaced, so only the latest one is kept.
    const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
    std::fprintf(stderr, "liveview: %s %s: %s; the settings start from their defaults\n",
                 path.c_str(), why.c_str(),
                 moved ? ("moved to " + aside).c_str() : "left as it is");
    return moved;
}
