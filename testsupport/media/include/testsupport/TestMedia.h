#pragma once

// Media made at test time for the player's tests and benchmarks: test pictures and their
// libavcodec encodes, ffmpeg/ffprobe runs on files in a private temporary folder, libavcodec's
// reference decode, PSNR and MD5 of I420 pictures.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/TestFiles.h"

namespace test_media {

using Bytes = std::vector<uint8_t>;

// One planar I420 picture: Y, then U, then V, tightly packed.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes planes;
    const uint8_t* Y() const { return planes.data(); }
    const uint8_t* U() const { return Y() + static_cast<size_t>(width) * height; }
    const uint8_t* V() const { return U() + static_cast<size_t>(width / 2) * (height / 2); }
};

// The three planes a test picture is drawn into.
struct PlaneRefs {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int yStride = 0;
    int cStride = 0;  // of U and V
    int width = 0;
    int height = 0;
};

// Draws picture `index` of a sequence.
using PictureSource = std::function<void(int index, const PlaneRefs& dst)>;

// Gradients, a sliding block and a checker texture, different every frame.
void DrawBlockPicture(int index, const PlaneRefs& dst);
// A gradient with a moving bright square and moving bars: enough texture and motion for both
// intra and predicted frames to matter. With noise, a fine random texture makes frames large.
void DrawSquarePicture(int index, const PlaneRefs& dst, bool noise);

Picture MakePicture(int width, int height, int index, const PictureSource& source);
// The picture EncodeMpeg4 encodes as frame `index`.
Picture MakeTestPicture(int width, int height, int index, bool noise);

// Cuts a buffer of raw I420 pictures of width x height into pictures; a short tail is dropped.
std::vector<Picture> SplitI420(const uint8_t* data, size_t length, int width, int height);

enum class Codec { H264, H265, Mpeg4 };

struct EncodedFrame {
    Bytes data;
    bool key = false;
};

struct EncoderSettings {
    Codec codec = Codec::Mpeg4;
    int width = 0;
    int height = 0;
    int fps = 25;
    int gop = 12;
    int threads = 1;                   // 0: the encoder's own default
    int qscale = 2;                    // MPEG-4 part 2: a fixed quantiser; 0: rate control
    int bitRate = 2000000;             // H.264, MPEG-4 without qscale; 0: the encoder's default
    const char* preset = "ultrafast";  // H.264, H.265: the encoder's preset, tuned for zero latency
    const char* x264Params = nullptr;  // H.264: more of libx264's own options
};

// The one libavcodec encoder of the tests (libx264, libx265, mpeg4). Encodes `count` pictures
// from source without B-frames: one packet (access unit) per picture, the stream headers inside
// every key frame. Throws std::runtime_error when the encoder is missing or fails.
std::vector<EncodedFrame> EncodeFrames(const EncoderSettings& settings, int count,
                                       const PictureSource& source);
// Block pictures at 25 pictures/s; H.264 at 2 Mbit/s, MPEG-4 part 2 with a fine quantiser (so a
// correct decode lies far above 40 dB from any other). Only the packets.
std::vector<Bytes> EncodePackets(Codec codec, int width, int height, int frames, int gop = 12);
// MPEG-4 part 2 of MakeTestPicture's pictures, every key frame with its own VOS/VO/VOL headers,
// as a live device sends them.
std::vector<EncodedFrame> EncodeMpeg4(int width, int height, int fps, int count, int gop,
                                      int qscale = 4, bool noise = false);

// Decodes a sequence of frames with libavcodec (the reference decoder).
std::vector<Picture> DecodeReference(Codec codec, const std::vector<Bytes>& frames);

// A private temporary folder, removed with everything in it when the object goes.
using TempDir = test_files::TempDir;

Bytes ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const Bytes& data);
// The packets one after the other.
bool WriteFile(const std::string& path, const std::vector<Bytes>& packets);

// Runs argv[0] (searched in PATH when it holds no slash) with the rest as its arguments; its
// standard output goes to *out when asked for, its standard error to this process's. env, when
// given, is the child's whole environment ("NAME=value" entries). Answers the exit status, or -1
// when it did not run or did not exit.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::vector<std::string>* env = nullptr);

// The ffmpeg and ffprobe programs found at configure time, or empty.
std::string FfmpegExecutable();
std::string FfprobeExecutable();
// Both programs are there.
bool HaveFfmpeg();
// Runs ffmpeg (with -hide_banner -nostdin -loglevel error -y put first); true on exit status 0.
// With out, its standard output (a pipe, so a stream that cannot be rewritten) goes there.
bool RunFfmpeg(const std::vector<std::string>& args, Bytes* out = nullptr);
// ffmpeg's per-frame MD5 of the I420 planes of an elementary stream (format "h264" or "m4v").
std::vector<std::string> FfmpegFrameMd5(const std::string& file, const std::string& format);
// ffmpeg's decode of an elementary stream as I420 pictures of width x height.
std::vector<Picture> FfmpegDecodeRaw(const std::string& file, const std::string& format, int width,
                                     int height);
// Number of packets ffprobe counts in the file's first video stream; -1 on failure.
int ProbeVideoPacketCount(const std::string& path);
// Reads a raw I420 file of pictures of the given size.
std::vector<Picture> ReadRawI420(const std::string& path, int width, int height);

std::string Md5Hex(const uint8_t* data, size_t length);

// Peak signal-to-noise ratio in dB of two equally long 8-bit buffers (infinity when equal).
double Psnr(const uint8_t* a, const uint8_t* b, size_t length);
// Of all planes together: 0 for pictures of different sizes, 99 for identical ones.
double Psnr(const Picture& a, const Picture& b);

}  // namespace test_media
