#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/viewer/SampleRing.h"
#include "player/AudioSink.h"

class QAudioSink;
class QMediaDevices;
class QThread;

// The viewer's sound: the samples of the one view it listens to, played on the system's default
// audio output through Qt Multimedia; the device pulls them on a thread of the output's own, so a
// window busy painting many tiles never leaves it without samples. Muted it holds no device and
// takes nothing; the window then detaches it from every player, so no audio is decoded. GUI
// thread, but for OnAudio, which a player calls on its parse thread.
class AudioOutput : public QObject, public IAudioSink {
    Q_OBJECT
public:
    // Sound is held back to come with its pictures, by at most kMaxHoldMs; at most kSlackMs
    // more may wait before the oldest goes.
    static constexpr uint32_t kMaxHoldMs = 1000;
    static constexpr uint32_t kSlackMs = 250;
    // What the device itself is asked to hold ahead.
    static constexpr uint32_t kDeviceBufferMs = 100;

    explicit AudioOutput(QObject* parent = nullptr);
    ~AudioOutput() override;

    void SetMuted(bool muted);
    bool Muted() const { return m_bMuted; }
    // 0-100 on a loudness scale (50 sounds about half as loud as 100).
    void SetVolume(int percent);
    int Volume() const { return m_nVolume; }
    // The gain the device is given for Volume(), 0-1.
    double LinearGain() const;

    // Whether the system has an audio output to play on (looked at when unmuted).
    bool HasDevice() const { return m_bHasDevice; }
    // The device is open and taking samples.
    bool Playing() const;

    // Another source follows: what waits of the old one is dropped.
    void Flush();
    // How late the heard view's pictures are shown after their frames arrive: its sound is held
    // back by as much, less what the device holds itself. Any thread.
    void SetPictureDelay(uint32_t delayMs);
    // How long sound is held back now.
    uint32_t HoldMs() const { return m_nHoldMs.load(std::memory_order_relaxed); }

    void OnAudio(const int16_t* pSamples, size_t nCount, uint32_t nRate,
                 uint32_t nChannels) override;

    // Samples of the stream handed to the device (silence filling a gap not counted), and those
    // dropped because the device fell behind.
    uint64_t SamplesPlayed() const { return m_nPlayed.load(std::memory_order_relaxed); }
    uint64_t SamplesDropped() const { return m_ring.Dropped(); }
    // Sample frames left out or repeated to follow the device's clock, and the device's dropouts.
    uint64_t FramesSqueezed() const { return m_ring.Squeezed(); }
    uint64_t FramesStretched() const { return m_ring.Stretched(); }
    uint64_t Underruns() const { return m_ring.Underruns(); }

signals:
    // Muted, volume, the device or whether it plays changed.
    void Changed();

private:
    class Reader;

    void Reopen();
    void CloseSink();
    // Runs f on the device's thread and waits for it.
    template <typename F>
    void OnDeviceThread(F f);

    SampleRing m_ring;
    std::unique_ptr<Reader> m_reader;  // lives on m_thread, as the sink
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_worker;   // m_thread's context for the device's work
    std::unique_ptr<QAudioSink> m_sink;  // made, used and dropped on m_thread only
    QMediaDevices* m_devices = nullptr;  // made on the first unmute
    uint32_t m_nSinkRate = 0;
    uint32_t m_nSinkChannels = 0;
    bool m_bMuted = true;
    bool m_bHasDevice = true;
    int m_nVolume = 80;
    std::atomic<uint64_t> m_nPlayed{0};
    std::atomic<uint32_t> m_nHoldMs{0};
};
