#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "player/CFrameSource.h"
#include "player/MuxFormat.h"

struct AVPacket;

// Writes the frames of the frame pipeline's front half (parsed, not decoded) to a standard
// file: the elementary stream (H.264 / H.265 Annex B, MPEG-4 part 2), MPEG-TS, Matroska or
// fragmented MP4, through libavformat. The codec, picture size and codec private data come
// from the first key frame's own bytes; nothing is written before it. Audio records (G.711
// A-law, mu-law, 16-bit PCM) seen before that key frame make an audio track (not in es):
// Matroska keeps them as they are, MPEG-TS and MP4 (which carry no G.711) get them as AAC.
// Every frame is handed to the output as soon as it is muxed, so a pipe's reader gets it at
// once. Timestamps: CMuxClock per track, on the arrival times given with SetArrival.
// A key frame of another codec than the track's (a device reconfigured), or for Matroska and
// MP4 of another picture size (their header holds the size and the parameter sets), ends the
// output: it and everything after are skipped, Changed says so, and Close finishes a file
// that holds the frames before it. MPEG-TS and es carry a new size in the stream itself.
//
// Feed it as the IFrameSink of a CFrameSource; all calls on that one thread. The output
// descriptor is borrowed and must stay open until Close.
class CStreamMuxer : public IFrameSink {
public:
    CStreamMuxer();
    ~CStreamMuxer() override;
    CStreamMuxer(const CStreamMuxer&) = delete;
    CStreamMuxer& operator=(const CStreamMuxer&) = delete;

    // format: anything but Private. False (and Error) when libavformat lacks it.
    bool Open(MuxFormat format, int fd);
    // Before Open: MP4 gets a fragment per frame rather than per key frame, so a live reader
    // (a browser's media source) has each frame as soon as it came.
    void SetFragmentEveryFrame(bool on) { m_fragmentEveryFrame = on; }
    // When the next records came, in microseconds on any steady clock; negative: no clock
    // (a recorded file: the frames' rate alone decides).
    void SetArrival(int64_t arrivalUs) { m_arrivalUs = arrivalUs; }
    // Writes what is held and the file's end. False when writing failed (now or before).
    bool Close();
    // A non-blocking output is waited on while its reader is slow, until abandon is set: then
    // the write fails (ECANCELED) and the output ends as far as it got. Null: wait always.
    void SetAbandon(const std::atomic<bool>* abandon) { m_abandon = abandon; }

    void OnRecord(const FRAME_INFO& record) override;
    void OnRateChange(int32_t nRate) override;
    bool OnFrame(const RoutedVideoFrame& frame) override;

    // Whether this key frame can go into the output as it stands: false when the track was
    // made for another codec (or, in Matroska and MP4, another picture size).
    bool Fits(const RoutedVideoFrame& key) const;
    // The output ended at a key frame that did not fit; Change says what changed ("from
    // H.264 352x288 to H.265 640x360").
    bool Changed() const { return !m_change.empty(); }
    const std::string& Change() const { return m_change; }

    bool Failed() const { return !m_error.empty(); }
    // The first failure, one line without a newline; empty when none.
    const std::string& Error() const { return m_error; }
    int WriteErrno() const { return m_writeErrno; }

    uint64_t VideoFrames() const { return m_videoFrames; }
    uint64_t AudioFrames() const { return m_audioFrames; }
    // Frames not written: before the first key frame, audio without a track, unreadable.
    uint64_t SkippedFrames() const { return m_skipped; }

private:
    struct Impl;
    bool Start(const RoutedVideoFrame& key);
    void Fail(const std::string& message);
    bool WriteAll(const uint8_t* p, size_t n);
    bool WritePacket(AVPacket* packet);

    std::unique_ptr<Impl> m_impl;
    MuxFormat m_format = MuxFormat::Es;
    int m_fd = -1;
    const std::atomic<bool>* m_abandon = nullptr;
    int64_t m_arrivalUs = -1;
    bool m_fragmentEveryFrame = false;
    int32_t m_rate = 0;
    std::string m_error;
    std::string m_change;
    int m_writeErrno = 0;
    uint64_t m_videoFrames = 0;
    uint64_t m_audioFrames = 0;
    uint64_t m_skipped = 0;
};
