#include "app/viewer/ViewSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QDir>
#include <QThreadPool>
#include <chrono>
#include <mutex>
#include <string>

#include "app/AppSettings.h"
#include "app/viewer/DeviceErrorText.h"
#include "app/viewer/DeviceGate.h"
#include "app/viewer/TileVideoWindow.h"
#include "devclient/DevClient.h"
#include "platform/HostResolver.h"
#include "platform/TextCodec.h"
#include "player/PlayerInstance.h"
#include "player/StreamRecorder.h"

// What the blocking work of a view shares with the view: the player, its window, the device
// handles (touched only by one job at a time, under jobMutex) and the counters the data
// callback keeps. Jobs hold it, so it outlives a view that goes away while they run.
struct ViewCore {
    ViewCore();
    ~ViewCore();
    ViewCore(const ViewCore&) = delete;
    ViewCore& operator=(const ViewCore&) = delete;

    // The view's own context of the device library: its loss callback reaches this view only.
    DevClientContext* context = nullptr;
    // The login a loss counts for and the attempt that made it (the loss callback reads them).
    std::atomic<DevClientHandle> lossLogin{0};
    std::atomic<uint64_t> lossGeneration{0};
    std::mutex jobMutex;
    std::unique_ptr<IPlayerInstance> player = Player_CreateInstance();
    TileVideoWindow window;
    // Written on the GUI thread as a copy of m_nGeneration; a job compares it with the number it
    // was started with to learn whether it is still wanted.
    std::atomic<uint64_t> generation{0};  // the attempt the view still wants
    DevClientHandle login = 0;
    DevClientHandle live = 0;
    // Grows for the life of the core and is not reset between attempts, so readers work with
    // differences from a remembered value.
    std::atomic<uint64_t> bytes{0};
    // The recording the data callback feeds, when there is one; swapped on the GUI thread.
    std::mutex recorderMutex;
    std::shared_ptr<CStreamRecorder> recorder;

    std::mutex ownerMutex;
    ViewSession* owner = nullptr;

    // Runs f on the owner's thread with the owner, unless the owner has gone by then.
    template <typename F>
    void Post(F f) {
        // The lock is held across invokeMethod, so the destructor, which clears owner under the
        // same mutex, cannot finish while a call is being queued. Qt drops a queued call whose
        // receiver is destroyed before it runs, so f does not meet a dead session.
        std::lock_guard<std::mutex> lock(ownerMutex);
        if (owner == nullptr) return;
        ViewSession* o = owner;
        QMetaObject::invokeMethod(o, [o, f]() { f(o); }, Qt::QueuedConnection);
    }
};

namespace {

// Monotonic, so a change of the system time does not shift retry times or rates.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QThreadPool& Jobs() {
    // Every blocking call of every view; a device that does not answer holds one thread for up
    // to the login's and the start's time-outs, so there are enough for many such devices.
    static QThreadPool* pool = [] {
        // The pool is never deleted, so no destructor waits for its jobs at exit; WaitForJobs is
        // the explicit wait. Idle threads end after 5 s, so a burst of attempts does not leave
        // them behind.
        auto* p = new QThreadPool();
        p->setMaxThreadCount(128);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

int OnRealData(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void* user) {
    auto* core = static_cast<ViewCore*>(user);
    if (length <= 0 || data == nullptr) return 0;
    {
        // The recorder copies into its own queue and never waits on the disk.
        std::lock_guard<std::mutex> lock(core->recorderMutex);
        if (core->recorder) core->recorder->Input(data, static_cast<size_t>(length));
    }
    // Counted once the recording has it: a count that reached what the device sent means the
    // recording holds all of it.
    core->bytes.fetch_add(static_cast<uint64_t>(length));
    return core->player->InputData(data, static_cast<uint32_t>(length));
}

// Dotted IPv4 of host (itself when it is one); empty when it does not resolve.
std::string ResolveIPv4(const std::string& host) {
    std::string address;
    std::string error;
    return platform::HostResolver::ResolveIpv4(host, address, error) ? address : std::string();
}

std::string ToAnsi(const QByteArray& utf8) {
    std::string out;
    // When the conversion fails the UTF-8 bytes are passed on as they are, so the login still gets
    // a non-empty text.
    if (!platform::Utf8ToAnsi(utf8.toStdString(), out)) return utf8.toStdString();
    return out;
}

// Undoes what the core holds: live view, login, player period, picture. Under jobMutex.
void TearDownLocked(ViewCore& core) {
    if (core.live != 0) DevClient_StopRealPlay(core.live);
    core.live = 0;
    if (core.login != 0) {
        core.lossLogin.store(0);
        DevClient_Logout(core.login);
    }
    core.login = 0;
    core.player->Close();
    core.window.Clear();
}

static_assert(static_cast<int>(ViewSession::Stream::Main) == DEVCLIENT_STREAM_MAIN &&
                  static_cast<int>(ViewSession::Stream::Sub) == DEVCLIENT_STREAM_EXTRA1,
              "the view's stream values are the library's");

}  // namespace

ViewCore::ViewCore()
    : context(DevClient_CreateContext(&ViewSession::OnContextLoss, this, nullptr)) {}

ViewCore::~ViewCore() {
    // Logs out what is left and waits for a loss report in progress: none reaches us after.
    if (context != nullptr) DevClient_DestroyContext(context);
}

bool ViewSession::WaitForJobs(int timeoutMs) { return Jobs().waitForDone(timeoutMs); }

void ViewSession::OnContextLoss(DevClientContext*, int32_t login, int32_t lossReason, const char*,
                                int32_t, void* user) {
    auto* core = static_cast<ViewCore*>(user);
    if (login == 0 || login != core->lossLogin.load()) return;
    const uint64_t generation = core->lossGeneration.load();
    core->Post([generation, lossReason](ViewSession* s) { s->OnLost(generation, lossReason); });
}

ViewSession::ViewSession(DeviceGate& gate, ViewStateMachine::Clock clock, int tickMs, QObject* parent)
    : QObject(parent),
      m_gate(gate),
      m_machine(clock ? std::move(clock) : ViewStateMachine::Clock(&SteadyMs)),
      m_core(std::make_shared<ViewCore>()) {
    m_core->owner = this;
    ViewCore* core = m_core.get();
    m_core->window.SetImageHandler([core] { core->Post([](ViewSession* s) { emit s->ImageReady(); }); });
    m_tick.setInterval(tickMs);
    connect(&m_tick, &QTimer::timeout, this, &ViewSession::OnTick);
}

ViewSession::~ViewSession() {
    StopRecording();
    // The player may outlive the view (a job holds the core): it must not feed the sink after.
    m_core->player->SetAudioSink(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_core->ownerMutex);
        m_core->owner = nullptr;
    }
    m_core->window.SetImageHandler({});
    Cancel();
    // The attempt's answer will find no view: the device's next waiter goes now.
    if (m_bHoldingGate) {
        m_bHoldingGate = false;
        m_gate.Release(m_strGateDevice);
    }
    Teardown();
}

TileVideoWindow& ViewSession::Window() { return m_core->window; }

void ViewSession::Start(const ViewerDevice& device, int channel, Stream stream) {
    if (m_bActive) Stop();
    m_device = device;
    m_info = Info();
    m_info.device = device.name;
    m_info.channel = channel;
    m_info.stream = stream;
    m_bActive = true;
    m_tick.start();
    // The machine is Idle here, since an active view was stopped above, so this begins an attempt
    // at once.
    if (m_machine.Start()) BeginAttempt();
    emit Changed();
}

void ViewSession::Stop() {
    // Runs before the active check, so a recording is ended even when no view is running.
    // SetStream holds it back with m_bKeepRecording.
    if (!m_bKeepRecording) StopRecording();
    if (!m_bActive) return;
    m_bActive = false;
    m_tick.stop();
    // Cancel has to come before Teardown: the raised number makes a running attempt undo itself,
    // and the teardown job carries that same number, so it steps aside if a new Start follows
    // before it runs.
    Cancel();
    m_machine.Stop();
    Teardown();
    m_info.state = m_machine.Current();
    m_info.reason.clear();
    m_info.fps = 0;
    m_info.kbps = 0;
    emit Changed();
}

void ViewSession::SetStream(Stream stream) {
    if (m_info.stream == stream) return;
    m_info.stream = stream;
    if (!m_bActive) return;
    const ViewerDevice device = m_device;
    const int channel = m_info.channel;
    m_bKeepRecording = true;
    Start(device, channel, stream);
    m_bKeepRecording = false;
    std::lock_guard<std::mutex> lock(m_core->recorderMutex);
    if (m_core->recorder) m_core->recorder->StreamRestarted();
}

bool ViewSession::StartRecording(const RecorderSettings& settings, QString* why) {
    // A second call leaves the running recording and its settings as they are.
    if (m_bRecording) return true;
    const QString dir = QString::fromStdString(settings.directory);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        if (why != nullptr) *why = QStringLiteral("the folder %1 cannot be made").arg(dir);
        return false;
    }
    auto recorder = std::make_shared<CStreamRecorder>(settings);
    // Started before it is published below, so the data callback does not meet a recorder that has
    // not been started.
    recorder->Start();
    {
        std::lock_guard<std::mutex> lock(m_core->recorderMutex);
        m_core->recorder = recorder;
    }
    m_bRecording = true;
    emit RecordingChanged();
    return true;
}

void ViewSession::StopRecording() {
    if (!m_bRecording) return;
    std::shared_ptr<CStreamRecorder> recorder;
    {
        // Once swapped out under the lock, the recorder gets no more bytes from the data callback,
        // and the job can finish it without holding the stream up.
        std::lock_guard<std::mutex> lock(m_core->recorderMutex);
        recorder.swap(m_core->recorder);
    }
    m_bRecording = false;
    std::shared_ptr<ViewCore> core = m_core;
    // Writing out what is queued and closing the file can take a while on a slow disk.
    Jobs().start([core, recorder] {
        const bool ok = recorder->Stop();
        const QString file = QString::fromStdString(recorder->CurrentFile());
        const QString error = ok ? QString() : QString::fromStdString(recorder->Error());
        core->Post([file, error](ViewSession* s) { emit s->RecordingEnded(file, error); });
    });
    emit RecordingChanged();
}

PlayerStats ViewSession::Stats() const { return m_core->player->Stats(); }

uint64_t ViewSession::BytesReceived() const { return m_core->bytes.load(); }

void ViewSession::SetAudioSink(IAudioSink* sink) { m_core->player->SetAudioSink(sink); }

uint64_t ViewSession::AudioRecordsPlayed() const { return m_core->player->AudioRecordsPlayed(); }

QString ViewSession::RecordingFile() const {
    std::lock_guard<std::mutex> lock(m_core->recorderMutex);
    return m_core->recorder ? QString::fromStdString(m_core->recorder->CurrentFile()) : QString();
}

// Reaches an attempt at whatever stage it is: a wait at the gate is withdrawn, a running job sees
// the changed number at its next check, and an answer already posted is turned away in
// OnAttemptDone.
void ViewSession::Cancel() {
    ++m_nGeneration;
    m_core->generation.store(m_nGeneration);
    m_gate.Cancel(this);
}

void ViewSession::BeginAttempt() {
    m_info.state = ViewStateMachine::State::Connecting;
    const uint64_t generation = ++m_nGeneration;
    m_core->generation.store(generation);
    m_gate.Acquire(m_device.name, this, [this, generation] {
        m_bHoldingGate = true;
        m_strGateDevice = m_device.name;
        if (generation != m_nGeneration) {
            // Cancelled while waiting its turn.
            m_bHoldingGate = false;
            m_gate.Release(m_strGateDevice);
            return;
        }
        const std::string host = m_device.host.toStdString();
        const int port = m_device.port;
        const std::string user = ToAnsi(m_device.user.toUtf8());
        std::string password;
        if (m_device.hasPassword) {
            password = ToAnsi(m_device.password);
        } else {
            password = ToAnsi(AppSettings::DefaultPassword().toUtf8());
        }
        const int channel = m_info.channel;
        const int stream = static_cast<int>(m_info.stream);
        std::shared_ptr<ViewCore> core = m_core;
        Jobs().start([core, generation, host, port, user, password, channel, stream] {
            std::lock_guard<std::mutex> lock(core->jobMutex);
            int used = stream;
            auto done = [&](bool ok, uint32_t error, const QString& why, int channels) {
                core->Post([generation, ok, error, why, channels, used](ViewSession* s) {
                    s->OnAttemptDone(generation, ok, error, why, channels, static_cast<Stream>(used));
                });
            };
            auto cancelled = [&] { return core->generation.load() != generation; };
            if (cancelled()) return done(false, 0, QString(), 0);
            // What a lost session left behind goes before the new login.
            TearDownLocked(*core);
            const std::string address = ResolveIPv4(host);
            if (address.empty()) {
                return done(false, DEVCLIENT_LOGIN_NO_DEVICE,
                            QStringLiteral("the host name does not resolve"), 0);
            }
            DevClientDeviceInfo info{};
            int32_t reason = 0;
            const DevClientHandle login =
                DevClient_LoginInContext(core->context, address.c_str(), port, user.c_str(),
                                         password.c_str(), &info, &reason);
            if (login == 0) {
                const uint32_t error = DevClient_GetLastError();
                return done(false, error, DeviceErrorText::Describe(error), 0);
            }
            core->login = login;
            core->lossGeneration.store(generation);
            core->lossLogin.store(login);
            if (cancelled()) {
                TearDownLocked(*core);
                return done(false, 0, QString(), 0);
            }
            if (channel < 1 || channel > info.channelCount) {
                TearDownLocked(*core);
                return done(false, DEVCLIENT_INVALID_PARAM,
                            QStringLiteral("the device has no channel %1 (it has %2)")
                                .arg(channel)
                                .arg(info.channelCount),
                            info.channelCount);
            }
            if (core->player->Open(&core->window, 0) != 0) {
                TearDownLocked(*core);
                return done(false, DEVCLIENT_GENERAL_FAILURE,
                            QStringLiteral("the player could not start"), info.channelCount);
            }
            DevClientHandle live = DevClient_StartRealPlayWithCallback(login, channel, 0, stream,
                                                                       &OnRealData, core.get());
            if (live == 0 && stream == static_cast<int>(Stream::Sub) && !cancelled()) {
                // A device without a sub stream refuses it: the main stream instead.
                used = static_cast<int>(Stream::Main);
                live = DevClient_StartRealPlayWithCallback(login, channel, 0, used, &OnRealData,
                                                           core.get());
            }
            if (live == 0) {
                const uint32_t error = DevClient_GetLastError();
                TearDownLocked(*core);
                return done(false, error, DeviceErrorText::Describe(error), info.channelCount);
            }
            core->live = live;
            if (cancelled()) {
                TearDownLocked(*core);
                return done(false, 0, QString(), 0);
            }
            done(true, 0, QString(), info.channelCount);
        });
    });
}

void ViewSession::OnAttemptDone(uint64_t generation, bool ok, uint32_t error, const QString& why,
                                int channels, Stream used) {
    // Comes before the generation check; behind it, the answer of a cancelled attempt would return
    // early with the turn still held.
    if (m_bHoldingGate) {
        // The device the attempt was for, which an edit may since have renamed.
        m_bHoldingGate = false;
        m_gate.Release(m_strGateDevice);
    }
    if (generation != m_nGeneration || !m_bActive) return;
    if (channels > 0) {
        m_info.channelCount = channels;
        emit ChannelCount(m_device.name, channels);
    }
    if (ok) {
        m_info.shownStream = used;
        m_machine.OnConnected();
        m_info.reason.clear();
        // The byte count runs on across attempts, so the rates start from its present value, while
        // the picture count starts from 0 with the newly opened player.
        m_nLastBytes = m_core->bytes.load();
        m_nSeenBytes = m_nLastBytes;
        m_nLastShown = 0;
        m_nLastRateMs = SteadyMs();
    } else {
        // The error code decides between another try after the back-off and the Refused state,
        // which waits for the user.
        m_machine.OnFailed(DeviceErrorText::Retryable(error));
        m_info.reason = why;
    }
    m_info.state = m_machine.Current();
    m_info.secondsLeft = m_machine.SecondsLeft();
    emit Changed();
}

void ViewSession::OnLost(uint64_t generation, int32_t lossReason) {
    if (generation != m_nGeneration || !m_bActive) return;
    m_machine.OnLost();
    m_info.reason = QString::fromUtf8(DevClient_LossText(lossReason));
    {
        // The next bytes, after the reconnect, start a new stream in the same file.
        std::lock_guard<std::mutex> lock(m_core->recorderMutex);
        if (m_core->recorder) m_core->recorder->StreamRestarted();
    }
    m_info.state = m_machine.Current();
    m_info.secondsLeft = m_machine.SecondsLeft();
    m_info.fps = 0;
    m_info.kbps = 0;
    // The old attempt's result no longer counts; the session's handles fail from now on.
    ++m_nGeneration;
    m_core->generation.store(m_nGeneration);
    Teardown();
    emit Changed();
}

void ViewSession::Teardown() {
    std::shared_ptr<ViewCore> core = m_core;
    // The number current at the call, so callers raise the generation first; otherwise an attempt
    // still running would not notice that it is unwanted.
    const uint64_t generation = m_nGeneration;
    Jobs().start([core, generation] {
        std::lock_guard<std::mutex> lock(core->jobMutex);
        // A newer attempt already took over the core: it tears down before it logs in.
        if (core->generation.load() != generation) return;
        TearDownLocked(*core);
        // Has the cleared window painted, so the last picture does not stay on screen.
        core->Post([](ViewSession* s) { emit s->ImageReady(); });
    });
}

void ViewSession::OnTick() {
    // The data callback only counts; arrival is noticed here by comparing counts. This comes
    // before Tick, so bytes received since the last tick are considered before the stream is
    // judged stalled.
    const uint64_t bytes = m_core->bytes.load();
    if (bytes != m_nSeenBytes) {
        m_nSeenBytes = bytes;
        m_machine.OnDataNow();
    }
    const bool attempt = m_machine.Tick();
    const ViewStateMachine::State state = m_machine.Current();
    const int64_t now = SteadyMs();
    if (state == ViewStateMachine::State::Live || state == ViewStateMachine::State::Stalled) {
        // Rates are averaged over at least a second, using the time that really passed: 250000
        // bytes in 1250 ms give 250000 * 8 / 1000 / 1.25 = 1600 kbps.
        if (now - m_nLastRateMs >= 1000) {
            const PlayerStats stats = m_core->player->Stats();
            const double seconds = static_cast<double>(now - m_nLastRateMs) / 1000.0;
            // A count below the remembered one means the player began again; 0 is taken instead of
            // letting the unsigned difference wrap.
            const uint64_t shown =
                stats.nPicturesShown >= m_nLastShown ? stats.nPicturesShown - m_nLastShown : 0;
            m_info.fps = static_cast<double>(shown) / seconds;
            m_info.kbps = static_cast<double>(bytes - m_nLastBytes) * 8.0 / 1000.0 / seconds;
            m_nLastShown = stats.nPicturesShown;
            m_nLastBytes = bytes;
            m_nLastRateMs = now;
            m_info.codec = QString::fromLatin1(m_core->player->CodecName());
            int32_t w = 0;
            int32_t h = 0;
            m_core->player->PictureSize(w, h);
            m_info.width = w;
            m_info.height = h;
        }
    }
    m_info.state = state;
    m_info.secondsLeft = m_machine.SecondsLeft();
    // Tick has already moved the machine to Connecting, so the attempt begins without a call to
    // its Start.
    if (attempt) BeginAttempt();
    emit Changed();
}
