#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "app/viewer/ViewStateMachine.h"
#include "app/viewer/ViewerDevice.h"
#include "player/PlayerStats.h"

struct RecorderSettings;

class IAudioSink;

class DeviceGate;
class TileVideoWindow;
struct ViewCore;

// One live view of one device's channel: its own login, live view and player, run off the GUI
// thread (login, start, stop and the player's close block), with the state machine deciding
// what is shown and when to reconnect. A Stop, a new Start or the view's destruction cancels
// any pending work: its result, when it comes, is undone (a login that finished after a cancel
// is logged out). GUI thread.
struct DevClientContext;

class ViewSession : public QObject {
    Q_OBJECT
public:
    // The library's stream types.
    enum class Stream {
        Main = 0 /* DEVCLIENT_STREAM_MAIN */,
        Sub = 1 /* DEVCLIENT_STREAM_EXTRA1 */
    };

    struct Info {
        ViewStateMachine::State state = ViewStateMachine::State::Idle;
        QString device;
        int channel = 0;
        Stream stream = Stream::Main;       // the stream asked for
        Stream shownStream = Stream::Main;  // the one playing (main when a sub was refused)
        QString reason;      // why the last attempt failed or the view was lost, in words
        int secondsLeft = 0; // to the next attempt while lost
        QString codec;
        int width = 0;
        int height = 0;
        double fps = 0;
        double kbps = 0;
        int channelCount = 0;  // of the device, from its login
    };

    // clock: milliseconds for the state machine (tests inject their own); tickMs: how often the
    // view looks at its stream and the back-off.
    ViewSession(DeviceGate& gate, ViewStateMachine::Clock clock = {}, int tickMs = 200,
                QObject* parent = nullptr);
    ~ViewSession() override;

    // Watches device's channel (1-based) on stream; a running view is stopped first.
    void Start(const ViewerDevice& device, int channel, Stream stream);
    // Ends the view and any reconnect; the picture is cleared.
    void Stop();
    // Restarts on another stream when it differs (a tile shown alone takes the main stream).
    void SetStream(Stream stream);

    // Records the stream as it comes to settings.directory (made when missing), from the next key
    // frame; a reconnect or a change of stream keeps the same file. False, with why, when the
    // folder cannot be made. A recording ends with StopRecording, Stop or the view's end.
    bool StartRecording(const RecorderSettings& settings, QString* why);
    // The file is finished off the GUI thread; RecordingEnded tells when and how.
    void StopRecording();
    bool Recording() const { return m_bRecording; }
    // The file being written (empty before the first key frame).
    QString RecordingFile() const;

    // Where the view's sound goes (not owned), across reconnects; null: nowhere (nothing is
    // decoded). Once it returns the previous sink is not called again.
    void SetAudioSink(IAudioSink* sink);
    // Audio records of the view decoded for a sink so far.
    uint64_t AudioRecordsPlayed() const;

    const Info& Current() const { return m_info; }
    // The view's player's counts since its last start.
    PlayerStats Stats() const;
    // Live-data bytes the view has handed to its recording (when there is one) and its player.
    uint64_t BytesReceived() const;
    bool Active() const { return m_bActive; }
    TileVideoWindow& Window();

    // The loss callback of each view's own library context (the library's link thread); user
    // is the view's core.
    static void OnContextLoss(DevClientContext* context, int32_t loginHandle, int32_t lossReason,
                              const char* address, int32_t port, void* user);
    // Waits for the blocking work of every view (stops and logouts of views already gone);
    // false when some is still running after timeoutMs. Called once the windows have closed.
    static bool WaitForJobs(int timeoutMs);

signals:
    void Changed();         // Current() changed
    void ImageReady();      // a new picture is waiting to be painted
    void ChannelCount(const QString& device, int count);
    void RecordingChanged();  // Recording() changed
    // A recording was finished: its last file, and the error when it failed (else empty).
    void RecordingEnded(const QString& file, const QString& error);

private:
    void BeginAttempt();
    void OnAttemptDone(uint64_t generation, bool ok, uint32_t error, const QString& why, int channels,
                       Stream used);
    void OnLost(uint64_t generation, int32_t lossReason);
    void Teardown();
    void OnTick();
    void Cancel();

    DeviceGate& m_gate;
    ViewStateMachine m_machine;
    QTimer m_tick;
    std::shared_ptr<ViewCore> m_core;
    ViewerDevice m_device;
    Info m_info;
    bool m_bActive = false;
    bool m_bRecording = false;
    bool m_bKeepRecording = false;  // a restart on another stream goes on in the same file
    bool m_bHoldingGate = false;
    QString m_strGateDevice;  // the device the held turn is for
    uint64_t m_nGeneration = 0;
    uint64_t m_nLastBytes = 0;
    uint64_t m_nSeenBytes = 0;
    uint64_t m_nLastShown = 0;
    int64_t m_nLastRateMs = 0;
};
