#include "app/viewer/AudioOutput.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
// Room for the longest hold and the slack in the largest format the viewer expects: 48 kHz
// stereo (the limit is shorter for a larger one).
constexpr size_t kRingCapacity =
    48000 * 2 * (AudioOutput::kMaxHoldMs + AudioOutput::kSlackMs) / 1000;
// A change of the pictures' delay smaller than this leaves the hold as it is.
constexpr uint32_t kHoldStepMs = 20;
}  // namespace

// What the device pulls from: the ring's samples, and silence while none wait, so a late packet
// is a short gap, never a stopped device. Always whole sample frames.
class AudioOutput::Reader : public QIODevice {
public:
    explicit Reader(AudioOutput& owner) : m_owner(owner) {}
    bool isSequential() const override { return true; }
    // The device may pull on a thread of its own.
    void SetFrameBytes(qint64 bytes) { m_nFrameBytes.store(bytes); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 frameBytes = m_nFrameBytes.load();
        const qint64 bytes = maxSize - maxSize % frameBytes;
        if (bytes <= 0) return 0;
        const size_t wanted = static_cast<size_t>(bytes) / sizeof(int16_t);
        const size_t got = m_owner.m_ring.Pop(reinterpret_cast<int16_t*>(data), wanted);
        m_owner.m_nPlayed.fetch_add(got, std::memory_order_relaxed);
        std::memset(data + got * sizeof(int16_t), 0, (wanted - got) * sizeof(int16_t));
        return bytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioOutput& m_owner;
    std::atomic<qint64> m_nFrameBytes{2};
};

AudioOutput::AudioOutput(QObject* parent)
    : QObject(parent), m_ring(kRingCapacity), m_reader(std::make_unique<Reader>(*this)) {
    m_ring.SetTiming(0, kSlackMs);
    m_reader->open(QIODevice::ReadOnly);
}

AudioOutput::~AudioOutput() { CloseSink(); }

void AudioOutput::SetMuted(bool muted) {
    if (muted == m_bMuted) return;
    m_bMuted = muted;
    m_ring.Clear();
    if (muted) {
        CloseSink();
    } else {
        if (m_devices == nullptr) {
            // Qt's sound engine starts here, not before: a muted viewer never touches it.
            m_devices = new QMediaDevices(this);
            connect(m_devices, &QMediaDevices::audioOutputsChanged, this, [this] {
                CloseSink();
                Reopen();
            });
        }
        Reopen();
    }
    emit Changed();
}

void AudioOutput::SetVolume(int percent) {
    m_nVolume = std::clamp(percent, 0, 100);
    if (m_sink) m_sink->setVolume(LinearGain());
    emit Changed();
}

double AudioOutput::LinearGain() const {
    return QAudio::convertVolume(m_nVolume / 100.0, QAudio::LogarithmicVolumeScale,
                                 QAudio::LinearVolumeScale);
}

bool AudioOutput::Playing() const {
    return m_sink && m_sink->state() != QAudio::StoppedState;
}

void AudioOutput::Flush() { m_ring.Clear(); }

void AudioOutput::SetPictureDelay(uint32_t delayMs) {
    const uint32_t hold =
        std::min(delayMs > kDeviceBufferMs ? delayMs - kDeviceBufferMs : 0, kMaxHoldMs);
    const uint32_t now = m_nHoldMs.load(std::memory_order_relaxed);
    const uint32_t change = hold > now ? hold - now : now - hold;
    if (hold != 0 && change < kHoldStepMs) return;
    m_nHoldMs.store(hold, std::memory_order_relaxed);
    m_ring.SetTiming(hold, kSlackMs);
}

void AudioOutput::OnAudio(const int16_t* pSamples, size_t nCount, uint32_t nRate, uint32_t nChannels) {
    if (nRate == 0 || nChannels == 0) return;
    if (m_ring.SetFormat(nRate, nChannels)) {
        // The device is made on the window's thread; the samples wait in the ring meanwhile.
        QMetaObject::invokeMethod(this, [this] { Reopen(); }, Qt::QueuedConnection);
    }
    m_ring.Push(pSamples, nCount);
}

void AudioOutput::Reopen() {
    if (m_bMuted) return;
    uint32_t rate = 0;
    uint32_t channels = 0;
    m_ring.Format(rate, channels);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    const bool hasDevice = !device.isNull();
    if (hasDevice != m_bHasDevice) {
        m_bHasDevice = hasDevice;
        emit Changed();
    }
    // Nothing heard yet: the device opens with the first samples, in their format.
    if (rate == 0 || !hasDevice) return;
    if (m_sink && rate == m_nSinkRate && channels == m_nSinkChannels) return;
    CloseSink();
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(rate));
    format.setChannelCount(static_cast<int>(channels));
    format.setSampleFormat(QAudioFormat::Int16);
    m_sink = std::make_unique<QAudioSink>(device, format);
    const qint64 frameBytes = static_cast<qint64>(channels) * 2;
    m_sink->setBufferSize(static_cast<qsizetype>(rate * kDeviceBufferMs / 1000 * frameBytes));
    m_sink->setVolume(LinearGain());
    m_reader->SetFrameBytes(frameBytes);
    m_nSinkRate = rate;
    m_nSinkChannels = channels;
    m_sink->start(m_reader.get());
    emit Changed();
}

void AudioOutput::CloseSink() {
    if (!m_sink) return;
    m_sink->stop();
    m_sink.reset();
    m_nSinkRate = 0;
    m_nSinkChannels = 0;
}
