#pragma once

#include <cstdint>
#include <memory>

#include "player/PlayerStats.h"

class IAudioSink;
class VideoWindow;

// One player of its own, for a program that shows several streams at once (one per view). Each
// instance has its own threads, display timer, decoders and renderer; instances share nothing
// but the process's read-only tables, so any number may play at the same time. The calling rules
// are those of the Player_ functions, per instance: Open, Close, SetFullScreen and EnableDecode
// on one owner thread at a time; InputData on one receive thread; the readers on any thread.
class IPlayerInstance {
public:
    virtual ~IPlayerInstance() = default;

    // Starts playing into pWindow (not owned; it outlives the period). nFrameRate 0 leaves the
    // display to the stream's first I-frame that announces a rate. Answers 0, or 1 when the
    // renderer could not be set up for the window. Opening while playing closes first.
    virtual int Open(VideoWindow* pWindow, int32_t nFrameRate) = 0;
    // Queues stream bytes (copied). Answers 0 when taken, 1 when refused. Never blocks.
    virtual int InputData(const uint8_t* pData, uint32_t nLength) = 0;
    // Stops playing; harmless when not playing. It waits for the player's threads (a fraction of
    // a second): call it off a thread that must stay responsive.
    virtual int Close() = 0;
    virtual int SetFullScreen(int32_t bFullScreen) = 0;
    virtual int EnableDecode(int32_t bEnable) = 0;
    // Where the stream's sound goes (not owned), kept across Open and Close; null: nowhere, and
    // the audio is not decoded. Any thread; once it returns the previous sink is not called
    // again. The sink is called on the instance's parse thread.
    virtual void SetAudioSink(IAudioSink* pSink) = 0;

    // What became of the frames since the last Open.
    virtual PlayerStats Stats() const = 0;
    // Frames per second of the stream's last I-frame that announced one; 0 before one.
    virtual int32_t FrameRate() const = 0;
    // Of the last decoded picture: "h264", "h265", "mpeg4", or "" before one; its size, 0 x 0
    // before one.
    virtual const char* CodecName() const = 0;
    virtual void PictureSize(int32_t& nWidth, int32_t& nHeight) const = 0;
    // Audio records decoded for the sink since the instance was made, and those it could not
    // decode.
    virtual uint64_t AudioRecordsPlayed() const = 0;
    virtual uint64_t AudioRecordsRefused() const = 0;
};

// A new player with its decoders made (Player_Init's work). Never null (memory aside, which
// throws as any allocation does).
std::unique_ptr<IPlayerInstance> Player_CreateInstance();
