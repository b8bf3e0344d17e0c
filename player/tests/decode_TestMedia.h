#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Streams made at test time by libavcodec's encoders, and ffmpeg's view of them.
namespace decode_test {

struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> planes;  // Y, U, V tightly packed
};

// A moving test picture: gradients, a sliding block and some texture, different every frame.
I420Picture MakePicture(int width, int height, int index);

enum class Codec { H264, Mpeg4 };

// Encodes `frames` pictures; one packet (access unit) per picture, the stream headers inside
// the first key frame. H.264 uses libx264 without B-frames, key frames every `gop` pictures.
// Empty when the encoder is missing.
std::vector<std::vector<uint8_t>> Encode(Codec codec, int width, int height, int frames,
                                         int gop = 12);

// A temporary directory of its own, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

bool WriteFile(const std::string& path, const std::vector<std::vector<uint8_t>>& packets);

// The ffmpeg program found at configure time, or empty.
std::string FfmpegExecutable();

// ffmpeg's per-frame MD5 of the I420 planes of an elementary stream (format "h264" or "m4v").
std::vector<std::string> FfmpegFrameMd5(const std::string& file, const std::string& format);

// ffmpeg's decode of an elementary stream as raw I420 pictures of width x height.
std::vector<std::vector<uint8_t>> FfmpegDecodeRaw(const std::string& file,
                                                  const std::string& format, int width, int height);

std::string Md5Hex(const uint8_t* data, size_t length);

// Peak signal-to-noise ratio in dB of two equally long 8-bit buffers (infinity when equal).
double Psnr(const uint8_t* a, const uint8_t* b, size_t length);

}  // namespace decode_test
