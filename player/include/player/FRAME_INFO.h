#pragma once

#include <cstdint>

// One frame found by a stream parser. The pointers refer to the parser's input or to the
// demuxer's holding buffer: they stay valid until the next CStreamDemuxer::Feed (or
// CStreamParser::Input), so a consumer copies what it needs before feeding more bytes.
struct FRAME_INFO {
    const uint8_t* pFrame;    // first byte of the frame's start code or magic
    const uint8_t* pPayload;  // first payload byte
    uint32_t nFrameLength;    // whole frame in bytes: header, payload and any trailer
    uint32_t nPayloadLength;  // payload bytes; 0 marks a damaged frame
    uint32_t nType;           // kFrameTypeVideo, kFrameTypeAudio or kFrameTypeData
    uint32_t nSubType;        // video: kVideoI/P/B; data: kDataText, kDataInfo
    uint32_t nEncodeType;     // video: kEncodeMpeg4, kEncodeH264, kEncodeH264Private; audio: the
                              // stream's own audio code
    uint32_t nYear;           // full year, e.g. 2024
    uint32_t nMonth;
    uint32_t nDay;
    uint32_t nHour;
    uint32_t nMinute;
    uint32_t nSecond;
    uint32_t nTimeOfDay;  // seconds since midnight, where the format gives it
    uint32_t nFrameRate;  // frames per second as the stream announces it (unbounded: check it)
    uint32_t nWidth;      // pixels
    uint32_t nHeight;     // pixels
    uint32_t nReserved;
    uint32_t nAudioChannels;
    uint32_t nAudioBits;        // bits per sample
    uint32_t nAudioSampleRate;  // Hz
    uint32_t nImageMode;        // format-specific, informational
    uint32_t nCodecDetail;      // format-specific, informational
    // The exact rate where a stream gives one that is not a whole number (29.97 fps is
    // 30000 / 1001): nRateNum frames per nRateDen seconds. Both 0 when nFrameRate says it all.
    uint32_t nRateNum;
    uint32_t nRateDen;
    // 1 when the parser found the frame broken (its payload length is then 0 too); 0 for every
    // well-formed frame, one with an empty payload included.
    uint32_t bDamaged;
};

constexpr uint32_t kFrameTypeVideo = 1;
constexpr uint32_t kFrameTypeAudio = 2;
constexpr uint32_t kFrameTypeData = 3;

constexpr uint32_t kVideoI = 0;
constexpr uint32_t kVideoP = 1;
constexpr uint32_t kVideoB = 2;

constexpr uint32_t kDataText = 5;
constexpr uint32_t kDataInfo = 6;

constexpr uint32_t kEncodeNone = 0;         // the format does not say (a ZXAV encoding value
                                            // the table does not list): the bitstream decides
constexpr uint32_t kEncodeMpeg4 = 1;        // MPEG-4 part 2
constexpr uint32_t kEncodeH264 = 2;         // H.264
constexpr uint32_t kEncodeH264Private = 4;  // H.264 as the private formats label it

// Stream kinds as the demuxer numbers them.
constexpr int kStreamKindNone = 0;
constexpr int kStreamKindMpeg4 = 1;  // MPEG-4 elementary stream, or AVI
constexpr int kStreamKindStartCode = 4;
constexpr int kStreamKindPacket = 5;
constexpr int kStreamKindStartCodeAudio = 6;  // start-code parser chosen on audio start codes alone
constexpr int kStreamKindProgram = 7;
constexpr int kStreamKindZxav = 8;
constexpr int kStreamKindAsf = 9;
