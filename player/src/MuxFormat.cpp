/*
 * Maps container formats to and from their names, and guesses a format from a file's extension.
 * Names and extensions have separate tables, because several extensions lead to one format while
 * MuxFormatName needs a single name for each. Both lookups leave the output untouched when they
 * return false.
 */
#include "player/MuxFormat.h"

#include <cctype>

namespace {

struct Name {
    const char* text;
    MuxFormat format;
};

constexpr Name kNames[] = {{"private", MuxFormat::Private},
                           {"es", MuxFormat::Es},
                           {"ts", MuxFormat::Ts},
                           {"mkv", MuxFormat::Mkv},
                           {"mp4", MuxFormat::Mp4}};

constexpr Name kExtensions[] = {
    {"es", MuxFormat::Es},          {"264", MuxFormat::Es},      {"h264", MuxFormat::Es},
    {"265", MuxFormat::Es},         {"h265", MuxFormat::Es},     {"hevc", MuxFormat::Es},
    {"m4v", MuxFormat::Es},         {"ts", MuxFormat::Ts},       {"mkv", MuxFormat::Mkv},
    {"mp4", MuxFormat::Mp4},        {"bin", MuxFormat::Private}, {"dav", MuxFormat::Private},
    {"private", MuxFormat::Private}};

}  // namespace

bool ParseMuxFormat(const std::string& name, MuxFormat& format) {
    for (const Name& n : kNames) {
        // Case matters here, unlike for extensions: "MP4" is not accepted as a name.
        if (name == n.text) {
            format = n.format;
            return true;
        }
    }
    return false;
}

const char* MuxFormatName(MuxFormat format) {
    for (const Name& n : kNames) {
        if (n.format == format) return n.text;
    }
    return "?";
}

bool MuxFormatForPath(const std::string& path, MuxFormat& format) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "a.b/clip" the dot is at 1 and the
    // slash at 3, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, which a plain char above 0x7F can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Name& n : kExtensions) {
        if (ext == n.text) {
            format = n.format;
            return true;
        }
    }
    return false;
}
