// The viewer's sound against real simulators and a real sound server of the test's own (a
// PulseAudio daemon whose null sink plays to nothing and whose monitor records what it played):
// muted by default with nothing decoded, the focused view heard and no other, the volume and the
// mute toggle heard in what the server plays, both remembered; and a machine without an audio
// output said so in words. Each test runs in its own process: Qt's sound engine picks its
// server once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QtWaitFor.h"
#include "app/AppSettings.h"
#include "app/viewer/AudioOutput.h"
#include "app/viewer/TileVideoWindow.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewSession.h"
#include "app/viewer/ViewerWindow.h"
#include "player/PlayerSettings.h"
#include "testsupport/SimProcess.h"
#include "testsupport/SoundServer.h"
#include "testsupport/WaitFor.h"

namespace {

using devclient_test::SimProcess;
using State = ViewStateMachine::State;
using testsupport::SoundServer;

// The simulator's tone: a 1 kHz sine of amplitude 8000, A-law coded.
constexpr int kToneAmplitude = 8000;
// What the null sink's monitor records of silence is exactly zero; a little room for dither.
constexpr int kSilencePeak = 64;
constexpr int kRecordMs = 1200;

// Runs the event loop until cond holds or timeoutMs passes; answers cond's last value.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    return QtWaitFor(cond, timeoutMs);
}

// The condition holds at every look for the whole window, the event loop running meanwhile.
bool HoldsWhileRunning(const std::function<bool()>& cond, int windowMs) {
    return testsupport::HoldsFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return cond();
        },
        windowMs, 20);
}

class ViewerSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        AppSettings::SetConfigDir(m_dir.path() + QStringLiteral("/config"));
        qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toLocal8Bit());
    }
    void TearDown() override {
        m_window.reset();
        ViewSession::WaitForJobs(30000);
    }

    void WriteDevices(const std::vector<std::pair<QString, int>>& devices) {
        QJsonArray list;
        for (const auto& [name, port] : devices) {
            QJsonObject o;
            o.insert(QStringLiteral("name"), name);
            o.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
            o.insert(QStringLiteral("port"), port);
            o.insert(QStringLiteral("user"), QStringLiteral("admin"));
            o.insert(QStringLiteral("channels"), 1);
            list.append(o);
        }
        QJsonObject root;
        root.insert(QStringLiteral("devices"), list);
        QDir().mkpath(AppSettings::ConfigDir());
        QFile f(AppSettings::ConfigDir() + QStringLiteral("/devices.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(root).toJson());
    }

    ViewerWindow& Open(const QStringList& views) {
        ViewerOptions options;
        options.layout = 4;
        options.views = views;
        m_window = std::make_unique<ViewerWindow>(options);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        return *m_window;
    }

    TileWidget& Tile(int i) { return *m_window->Tiles()[static_cast<size_t>(i)]; }
    ViewSession& Session(int i) { return Tile(i).Session(); }
    bool Live(int i) { return Session(i).Current().state == State::Live; }
    void Focus(int i) {
        Tile(i).setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(WaitUntil([&] { return m_window->SoundTile() == &Tile(i); }, 5000));
    }
    // The stream's samples the output has handed to the device grow by at least n.
    bool PlaysMore(uint64_t n) {
        const uint64_t from = m_window->Audio().SamplesPlayed();
        return WaitUntil([&] { return m_window->Audio().SamplesPlayed() >= from + n; }, 10000);
    }
    // Records what the server plays, the viewer's event loop running meanwhile.
    // A sink that nothing plays on records nothing at all: silence too, when nothing should play.
    int PeakHeard(const SoundServer& server, bool silenceExpected = false,
                  int line = __builtin_LINE()) {
        SCOPED_TRACE(line);
        std::vector<int16_t> heard;
        std::atomic<bool> done{false};
        std::thread recorder([&] {
            heard = server.Record(kRecordMs);
            done = true;
        });
        WaitUntil([&] { return done.load(); }, kRecordMs + 10000);
        recorder.join();
        if (silenceExpected && heard.empty()) return 0;
        EXPECT_GT(heard.size(), 4000u)
            << "the recorder did not record: " << server.LastError() << "\nserver log:\n"
            << server.Log();
        return SoundServer::Peak(heard);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ViewerWindow> m_window;
};

TEST_F(ViewerSoundTest, TheFocusedViewIsHeardAtItsVolumeAndOnlyWhenNotMuted) {
    if (!SoundServer::Available()) GTEST_SKIP() << "pulseaudio, pactl or parec is not installed";
    SoundServer server;
    ASSERT_TRUE(server.Start());
    qputenv("PULSE_SERVER", server.Address().c_str());
    // Front has sound; Yard has none: hearing silence with Yard focused shows that only the
    // focused view is heard.
    SimProcess front({"--channels", "1", "--audio"});
    SimProcess yard({"--channels", "1"});
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(yard.Start());
    WriteDevices({{QStringLiteral("Front"), front.Port()}, {QStringLiteral("Yard"), yard.Port()}});
    ViewerWindow& w = Open({QStringLiteral("Front:1"), QStringLiteral("Yard:1")});
    ASSERT_TRUE(WaitUntil([&] { return Live(0) && Live(1); }, 20000))
        << w.StatusText().toStdString();

    // Muted at first: nothing decoded, nothing played, no mark.
    EXPECT_TRUE(w.Audio().Muted());
    EXPECT_TRUE(w.StatusText().contains(QStringLiteral("muted"))) << w.StatusText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Session(0).Stats().nFramesIn > 10; }, 10000));
    EXPECT_EQ(Session(0).AudioRecordsPlayed(), 0u);
    EXPECT_FALSE(Tile(0).SoundMark());
    EXPECT_EQ(server.PlayingStreams(), 0);
    EXPECT_LT(PeakHeard(server, true), kSilencePeak);

    // M on the focused view unmutes it: its tone is heard, at the volume's gain.
    Focus(0);
    w.SetVolume(100);
    QTest::keyClick(&Tile(0), Qt::Key_M);
    ASSERT_FALSE(w.Audio().Muted());
    EXPECT_TRUE(Tile(0).SoundMark());
    EXPECT_FALSE(Tile(1).SoundMark());
    EXPECT_TRUE(w.StatusText().contains(QStringLiteral("sound: Front channel 1")))
        << w.StatusText().toStdString();
    ASSERT_TRUE(PlaysMore(8000)) << w.Audio().SamplesPlayed();
    EXPECT_TRUE(w.Audio().Playing());
    EXPECT_EQ(server.PlayingStreams(), 1);
    const int loud = PeakHeard(server);
    // The sound is held back to come with its pictures, less what the output holds itself: the
    // hold lies within the pictures' delays of the last second (they move frame by frame).
    {
        int low = 1 << 30;
        int high = 0;
        const QMetaObject::Connection watch =
            QObject::connect(&Session(0), &ViewSession::Changed, [&] {
                const int d = static_cast<int>(Session(0).Stats().nDelayLastMs);
                low = std::min(low, d);
                high = std::max(high, d);
            });
        HoldsWhileRunning([] { return true; }, 1000);
        QObject::disconnect(watch);
        const int hold = static_cast<int>(w.Audio().HoldMs());
        const int buffer = static_cast<int>(AudioOutput::kDeviceBufferMs);
        ASSERT_GT(high, buffer);
        EXPECT_GE(hold, std::max(0, low - buffer) - 20) << low << "-" << high << " ms";
        EXPECT_LE(hold, high - buffer + 20) << low << "-" << high << " ms";
    }

    w.SetVolume(50);
    ASSERT_TRUE(PlaysMore(4000));
    const int softer = PeakHeard(server);
    const double expected = loud * w.Audio().LinearGain();
    EXPECT_GT(softer, expected * 0.75) << "gain " << w.Audio().LinearGain();
    EXPECT_LT(softer, expected * 1.25) << "gain " << w.Audio().LinearGain();
    EXPECT_LT(softer, loud * 0.8);

    // Focus on the silent view: Front is no longer decoded and nothing is heard.
    Focus(1);
    EXPECT_TRUE(Tile(1).SoundMark());
    EXPECT_FALSE(Tile(0).SoundMark());
    const uint64_t frontRecords = Session(0).AudioRecordsPlayed();
    EXPECT_TRUE(
        HoldsWhileRunning([&] { return Session(0).AudioRecordsPlayed() == frontRecords; }, 500));
    EXPECT_LT(PeakHeard(server), kSilencePeak);
    EXPECT_TRUE(Live(0));

    // Back on Front, then muted with M: nothing decoded, nothing heard.
    Focus(0);
    ASSERT_TRUE(PlaysMore(4000));
    QTest::keyClick(&Tile(0), Qt::Key_M);
    EXPECT_TRUE(w.Audio().Muted());
    EXPECT_FALSE(w.Audio().Playing());
    EXPECT_FALSE(Tile(0).SoundMark());
    const uint64_t mutedRecords = Session(0).AudioRecordsPlayed();
    EXPECT_TRUE(
        HoldsWhileRunning([&] { return Session(0).AudioRecordsPlayed() == mutedRecords; }, 500));
    EXPECT_TRUE(WaitUntil([&] { return server.PlayingStreams() == 0; }, 5000));
    EXPECT_LT(PeakHeard(server, true), kSilencePeak);

    // Unmuted again and the window closed: the next window starts unmuted at the same volume.
    QTest::keyClick(&Tile(0), Qt::Key_M);
    ASSERT_FALSE(w.Audio().Muted());
    m_window->close();
    m_window.reset();
    ViewSession::WaitForJobs(30000);
    ViewerWindow& again = Open({QStringLiteral("Front:1")});
    EXPECT_FALSE(again.Audio().Muted());
    EXPECT_EQ(again.Audio().Volume(), 50);
    auto* slider = again.findChild<QSlider*>(QStringLiteral("volume"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 50);
    ASSERT_TRUE(WaitUntil([&] { return Live(0); }, 20000));
    ASSERT_TRUE(PlaysMore(8000));
    const int remembered = PeakHeard(server);
    EXPECT_GT(remembered, softer * 0.75);
    EXPECT_LT(remembered, softer * 1.25);
    m_window.reset();  // before the server goes
}

TEST_F(ViewerSoundTest, WithoutAnAudioOutputTheViewerSaysSoAndGoesOnShowing) {
    // A server address where nothing answers: the system has no output to play on.
    const QString nowhere = m_dir.path() + QStringLiteral("/no-sound-server");
    qputenv("PULSE_SERVER", ("unix:" + nowhere).toLocal8Bit());
    SimProcess sim({"--channels", "1", "--audio"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Front"), sim.Port()}});
    ViewerWindow& w = Open({QStringLiteral("Front:1")});
    ASSERT_TRUE(WaitUntil([&] { return Live(0); }, 20000)) << w.StatusText().toStdString();
    w.SetSoundOn(true);
    EXPECT_FALSE(w.Audio().HasDevice());
    EXPECT_TRUE(w.StatusText().contains(QStringLiteral("no audio output")))
        << w.StatusText().toStdString();
    EXPECT_FALSE(w.Audio().Playing());
    const uint64_t presents = Session(0).Window().PresentCount();
    EXPECT_TRUE(
        WaitUntil([&] { return Session(0).Window().PresentCount() > presents + 10; }, 10000));
    EXPECT_TRUE(Live(0));
}

// The share of 10 ms windows of samples (8 kHz) whose peak stays under quiet: the gaps in a
// tone, as a listener hears them.
double SilentShare(const std::vector<int16_t>& samples, int quiet) {
    constexpr size_t kWindow = 80;
    size_t windows = 0;
    size_t silent = 0;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        int peak = 0;
        for (size_t i = at; i < at + kWindow; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        ++windows;
        if (peak < quiet) ++silent;
    }
    return windows == 0 ? 1.0 : static_cast<double>(silent) / static_cast<double>(windows);
}

// Where the silent windows lie: "start:length" in milliseconds, for the failure message.
std::string SilentRuns(const std::vector<int16_t>& samples, int quiet) {
    constexpr size_t kWindow = 80;
    std::string out;
    size_t runStart = 0;
    size_t runLength = 0;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        int peak = 0;
        for (size_t i = at; i < at + kWindow; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        if (peak < quiet) {
            if (runLength == 0) runStart = at;
            runLength += kWindow;
        } else if (runLength > 0) {
            out += " " + std::to_string(runStart / 8) + ":" + std::to_string(runLength / 8);
            runLength = 0;
        }
    }
    if (runLength > 0)
        out += " " + std::to_string(runStart / 8) + ":" + std::to_string(runLength / 8);
    return out;
}

// How long the tone is heard for: LIVEVIEW_TONE_SECONDS (the make target's 60 s), else 8 s.
int ToneSeconds() {
    const char* text = std::getenv("LIVEVIEW_TONE_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? std::min(seconds, 600) : 8;
}

// A 440 Hz tone on one of nine views, heard through the sound server in each pacing mode: under
// 1 % of it is silence. Each mode runs in its own test.
class ViewerToneTest : public ViewerSoundTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ViewerToneTest, ATonePlaysWithoutGapsAtNineTiles) {
    if (!SoundServer::Available()) GTEST_SKIP() << "pulseaudio, pactl or parec is not installed";
    player::PlayerSettings pacing;
    pacing.latency = GetParam();
    player::UsePlayerSettings(pacing);
    SoundServer server;
    ASSERT_TRUE(server.Start());
    qputenv("PULSE_SERVER", server.Address().c_str());
    SimProcess sim({"--channels", "9", "--audio", "--tone", "440"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Front"), sim.Port()}});
    QStringList views;
    for (int c = 1; c <= 9; ++c) views << QStringLiteral("Front:%1").arg(c);
    ViewerOptions options;
    options.layout = 9;
    options.views = views;
    m_window = std::make_unique<ViewerWindow>(options);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ViewerWindow& w = *m_window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < 9; ++i) {
                if (!Live(i)) return false;
            }
            return true;
        },
        60000))
        << w.StatusText().toStdString();
    // The mode is the one asked for: only the adaptive one holds for the jitter it sees.
    EXPECT_EQ(Session(4).Stats().nHoldTargetMs > 0, std::string(GetParam()) == "adaptive");
    Focus(4);
    w.SetVolume(100);
    w.SetSoundOn(true);
    ASSERT_TRUE(PlaysMore(8000)) << w.Audio().SamplesPlayed();
    const int seconds = ToneSeconds();
    std::vector<int16_t> heard;
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        heard = server.Record(seconds * 1000);
        done = true;
    });
    WaitUntil([&] { return done.load(); }, seconds * 1000 + 20000);
    recorder.join();
    ASSERT_GT(heard.size(), static_cast<size_t>(seconds) * 8000 * 9 / 10) << server.LastError();
    const double silent = SilentShare(heard, kToneAmplitude / 8);
    std::printf(
        "tone mode=%s seconds=%d silent=%.3f%% dropped=%llu played=%llu squeezed=%llu "
        "stretched=%llu underruns=%llu\n",
        GetParam(), seconds, silent * 100,
        static_cast<unsigned long long>(w.Audio().SamplesDropped()),
        static_cast<unsigned long long>(w.Audio().SamplesPlayed()),
        static_cast<unsigned long long>(w.Audio().FramesSqueezed()),
        static_cast<unsigned long long>(w.Audio().FramesStretched()),
        static_cast<unsigned long long>(w.Audio().Underruns()));
    EXPECT_LT(silent, 0.01) << "mode " << GetParam() << "; silent runs (ms:length):"
                            << SilentRuns(heard, kToneAmplitude / 8);
    m_window.reset();  // before the server goes
}

INSTANTIATE_TEST_SUITE_P(Modes, ViewerToneTest,
                         ::testing::Values("adaptive", "bounded", "low", "unbounded"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("liveview"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
