#pragma once

// Test-time media for the container parser tests: ffmpeg/ffprobe runs into a private temporary
// folder, real MPEG-4 part 2 frames from libavcodec's encoder, reference decoding and PSNR.

#include <cstdint>
#include <string>
#include <vector>

namespace containers_test {

// A private temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_strPath + "/" + name; }

private:
    std::string m_strPath;
};

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

// Runs ffmpeg (with -hide_banner -loglevel error -y prepended); true on exit status 0.
bool RunFfmpeg(const std::vector<std::string>& args);
// Runs ffmpeg with its output going to a pipe (a stream that cannot be rewritten), into *out.
bool RunFfmpegToPipe(const std::vector<std::string>& args, Bytes* out);
// Number of packets ffprobe counts in the file's first video stream; -1 on failure.
int ProbeVideoPacketCount(const std::string& path);
bool HaveFfmpeg();

// One planar I420 picture.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes planes;  // Y, then U, then V, tightly packed
};

// Reads a raw I420 file of pictures of the given size.
std::vector<Picture> ReadRawI420(const std::string& path, int width, int height);

struct EncodedFrame {
    Bytes data;
    bool key = false;
};

// Encodes count test pictures with libavcodec's MPEG-4 part 2 encoder at the given rate.
// Every key frame carries its own VOS/VO/VOL headers, as a live device sends them. With noise,
// the pictures carry a fine random texture that makes frames large.
std::vector<EncodedFrame> EncodeMpeg4(int width, int height, int fps, int count, int gop,
                                      int qscale = 4, bool noise = false);
// The picture EncodeMpeg4 encodes as frame `index`.
Picture MakeTestPicture(int width, int height, int index, bool noise);

// Decodes a sequence of MPEG-4 part 2 frames with libavcodec (the reference decoder).
std::vector<Picture> DecodeMpeg4Reference(const std::vector<Bytes>& frames);

// PSNR of the luma and chroma planes together, in dB (99 for identical pictures).
double Psnr(const Picture& a, const Picture& b);

}  // namespace containers_test
