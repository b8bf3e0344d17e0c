#include "app/viewer/AudioOutput.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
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

// What the device pulls from: the ring's samples and no more. Padding a short read with silence
// would put that silence before every later sample, until the ring's limit dropped as many at
// the other end: a gap each time the ring ran briefly dry. A read of nothing lets the device run
// dry itself for as long as nothing comes (a real gap, which moves nothing); readyRead wakes it
// when samples come again. Always whole sample frames.
class AudioOutput::Reader : public QIODevice {
public:
    explicit Reader(AudioOutput& owner) : m_owner(owner) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return static_cast<qint64>(m_owner.m_ring.Size() * sizeof(int16_t)) +
               QIODevice::bytesAvailable();
    }
    // The device may pull on a thread of its own.
    void SetFormat(qint64 frameBytes, qint64 bufferBytes) {
        m_nFrameBytes.store(frameBytes);
        m_nBufferBytes.store(bufferBytes);
    }
    // Samples came (any thread): a device that found nothing is told once.
    void Arrived() {
        if (m_bStarved.exchange(false)) {
            QMetaObject::invokeMethod(
                this, [this] { emit readyRead(); }, Qt::QueuedConnection);
        }
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 frameBytes = m_nFrameBytes.load();
        const qint64 bytes = maxSize - maxSize % frameBytes;
        if (bytes <= 0) return 0;
        // The device asks for the room it has: what it holds still is its buffer less that.
        const qint64 queuedBytes = std::max<qint64>(0, m_nBufferBytes.load() - maxSize);
        const size_t wanted = static_cast<size_t>(bytes) / sizeof(int16_t);
        const size_t got = m_owner.m_ring.Pop(reinterpret_cast<int16_t*>(data), wanted,
                                              static_cast<size_t>(queuedBytes) / sizeof(int16_t));
        m_owner.m_nPlayed.fetch_add(got, std::memory_order_relaxed);
        if (got == 0) m_bStarved.store(true);
        return static_cast<qint64>(got * sizeof(int16_t));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioOutput& m_owner;
    std::atomic<qint64> m_nFrameBytes{2};
    std::atomic<qint64> m_nBufferBytes{0};
    std::atomic<bool> m_bStarved{false};
};

AudioOutput::AudioOutput(QObject* parent)
    : QObject(parent), m_ring(kRingCapacity), m_reader(std::make_unique<Reader>(*this)) {
    m_ring.SetTiming(0, kSlackMs);
    m_reader->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The device pulls on a thread of its own: a window busy painting many tiles must not
    // leave it without samples.
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("sound"));
    m_worker = std::make_unique<QObject>();
    m_worker->moveToThread(m_thread.get());
    m_reader->moveToThread(m_thread.get());
    m_thread->start();
}

AudioOutput::~AudioOutput() {
    CloseSink();
    m_thread->quit();
    m_thread->wait();
}

template <typename F>
void AudioOutput::OnDeviceThread(F f) {
    QMetaObject::invokeMethod(m_worker.get(), f, Qt::BlockingQueuedConnection);
}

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
    const double gain = LinearGain();
    OnDeviceThread([this, gain] {
        if (m_sink) m_sink->setVolume(gain);
    });
    emit Changed();
}

double AudioOutput::LinearGain() const {
    return QAudio::convertVolume(m_nVolume / 100.0, QAudio::LogarithmicVolumeScale,
                                 QAudio::LinearVolumeScale);
}

bool AudioOutput::Playing() const {
    bool playing = false;
    const_cast<AudioOutput*>(this)->OnDeviceThread(
        [this, &playing] { playing = m_sink && m_sink->state() != QAudio::StoppedState; });
    return playing;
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

void AudioOutput::OnAudio(const int16_t* pSamples, size_t nCount, uint32_t nRate,
                          uint32_t nChannels) {
    if (nRate == 0 || nChannels == 0) return;
    if (m_ring.SetFormat(nRate, nChannels)) {
        // The device is made on the window's thread; the samples wait in the ring meanwhile.
        QMetaObject::invokeMethod(
            this, [this] { Reopen(); }, Qt::QueuedConnection);
    }
    m_ring.Push(pSamples, nCount);
    m_reader->Arrived();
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
    if (m_nSinkRate == rate && m_nSinkChannels == channels) return;
    CloseSink();
    const double gain = LinearGain();
    OnDeviceThread([this, device, rate, channels, gain] {
        QAudioFormat format;
        format.setSampleRate(static_cast<int>(rate));
        format.setChannelCount(static_cast<int>(channels));
        format.setSampleFormat(QAudioFormat::Int16);
        m_sink = std::make_unique<QAudioSink>(device, format);
        const qint64 frameBytes = static_cast<qint64>(channels) * 2;
        m_sink->setBufferSize(static_cast<qsizetype>(rate * kDeviceBufferMs / 1000 * frameBytes));
        m_sink->setVolume(gain);
        m_sink->start(m_reader.get());
        // The buffer the device settled on, known once it runs.
        m_reader->SetFormat(frameBytes, m_sink->bufferSize());
        m_ring.SetDownstream(
            static_cast<uint32_t>(m_sink->bufferSize() / frameBytes * 1000 / rate));
    });
    m_nSinkRate = rate;
    m_nSinkChannels = channels;
    emit Changed();
}

void AudioOutput::CloseSink() {
    if (m_nSinkRate == 0) return;
    OnDeviceThread([this] {
        if (!m_sink) return;
        m_sink->stop();
        m_sink.reset();
    });
    m_nSinkRate = 0;
    m_nSinkChannels = 0;
}
