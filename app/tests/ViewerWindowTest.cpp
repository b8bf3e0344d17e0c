// The viewer's window against real simulators: pictures in every tile, the marks of a device
// that is killed, frozen or refuses, recovery, cancellation, and the keyboard rules. Runs on the
// offscreen platform, and under Xvfb on the xcb platform when Xvfb is there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QtWaitFor.h"
#include "app/AppSettings.h"
#include "app/PasswordSealer.h"
#include "app/viewer/DeviceDialog.h"
#include "app/viewer/DeviceErrorText.h"
#include "app/viewer/TileVideoWindow.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewSession.h"
#include "app/viewer/ViewerDeviceStore.h"
#include "app/viewer/ViewerWindow.h"
#include "devclient/ClientSettings.h"
#include "devclient/DevClient.h"
#include "player/PlayerSettings.h"
#include "testsupport/Sanitizer.h"
#include "testsupport/SimProcess.h"

namespace {

using devclient_test::SimProcess;
using State = ViewStateMachine::State;

// The library's stall limit for this process (read at its first use): a frozen device is
// reported lost after this long.
constexpr int kStallSeconds = 3;

// Runs the event loop until cond holds or timeoutMs passes; answers cond's last value.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    return QtWaitFor(cond, timeoutMs);
}

struct DeviceSpec {
    QString name;
    int port;
    QString user = QStringLiteral("admin");
    int channels = 4;
    QString host = QStringLiteral("127.0.0.1");
};

class ViewerWindowTest : public ::testing::Test {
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

    void WriteDevices(const std::vector<DeviceSpec>& devices) {
        QJsonArray list;
        for (const DeviceSpec& d : devices) {
            QJsonObject o;
            o.insert(QStringLiteral("name"), d.name);
            o.insert(QStringLiteral("host"), d.host);
            o.insert(QStringLiteral("port"), d.port);
            o.insert(QStringLiteral("user"), d.user);
            o.insert(QStringLiteral("channels"), d.channels);
            list.append(o);
        }
        QJsonObject root;
        root.insert(QStringLiteral("devices"), list);
        QDir().mkpath(AppSettings::ConfigDir());
        QFile f(AppSettings::ConfigDir() + QStringLiteral("/devices.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(root).toJson());
    }

    ViewerWindow& Open(int layout, const QStringList& views) {
        ViewerOptions options;
        options.layout = layout;
        options.views = views;
        m_window = std::make_unique<ViewerWindow>(options);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return *m_window;
    }

    TileWidget& Tile(int i) { return *m_window->Tiles()[static_cast<size_t>(i)]; }
    State StateOf(int i) { return Tile(i).Session().Current().state; }
    uint64_t Presents(int i) { return Tile(i).Session().Window().PresentCount(); }

    // Every tile in tiles is live and has drawn at least one picture since `after` (counts).
    bool AllLiveAndDrawing(const std::vector<int>& tiles, const std::vector<uint64_t>& after = {}) {
        for (size_t k = 0; k < tiles.size(); ++k) {
            const int i = tiles[k];
            if (StateOf(i) != State::Live) return false;
            if (Presents(i) <= (after.empty() ? 0 : after[k])) return false;
        }
        return true;
    }

    // The tile as it is on screen.
    QImage Grab(int i) {
        Tile(i).repaint();
        return Tile(i).grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Pixels in the picture area (below the state band) that are not black.
    static int LitPixels(const QImage& image) {
        int lit = 0;
        for (int y = image.height() / 5; y < image.height(); y += 2) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); x += 2) {
                if (qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]) > 60) ++lit;
            }
        }
        return lit;
    }

    // Whether the band at the top is the red of a lost or refused view.
    static bool RedBand(const QImage& image) {
        const QRgb p = image.pixel(image.width() - 4, 4);
        return qRed(p) > 120 && qGreen(p) < 60 && qBlue(p) < 60;
    }

    // Waits until the tile's picture moved: a grab that differs in its picture area.
    bool PictureMoves(int i) {
        const QImage first = Grab(i);
        return WaitUntil(
            [&] {
                const QImage now = Grab(i);
                const QImage a =
                    first.copy(0, first.height() / 5, first.width(), first.height() * 4 / 5);
                const QImage b = now.copy(0, now.height() / 5, now.width(), now.height() * 4 / 5);
                return LitPixels(now) > 100 && a != b;
            },
            5000);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ViewerWindow> m_window;
};

TEST_F(ViewerWindowTest, GridOfTwoDevicesShowsEveryTileAndMarksAKilledDeviceUntilItReturns) {
    SimProcess front({"--sub-size", "176x144"});
    auto yard = std::make_unique<SimProcess>(std::vector<std::string>{"--channels", "2"});
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(yard->Start());
    const int yardPort = yard->Port();
    WriteDevices({{QStringLiteral("Front"), front.Port()},
                  {QStringLiteral("Yard"), yardPort, QStringLiteral("admin"), 2}});
    ViewerWindow& w = Open(4, {QStringLiteral("Front:1"), QStringLiteral("Front:2"),
                               QStringLiteral("Yard:1"), QStringLiteral("Yard:2")});
    ASSERT_EQ(w.Layout(), 4);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return AllLiveAndDrawing({0, 1, 2, 3});
        },
        20000))
        << w.StatusText().toStdString();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(PictureMoves(i)) << "tile " << i;

    // Grid tiles take the sub stream: the front device serves it smaller.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Tile(0).Session().Current().width > 0 && Tile(2).Session().Current().width > 0;
        },
        5000));
    EXPECT_EQ(Tile(0).Session().Current().stream, ViewSession::Stream::Sub);
    EXPECT_EQ(Tile(0).Session().Current().width, 176);
    EXPECT_EQ(Tile(0).Session().Current().height, 144);
    EXPECT_EQ(Tile(2).Session().Current().width, 352);
    EXPECT_EQ(front.Matching({"claim", "stream=Extra1"}).size(), 2u);

    // The picture keeps its shape inside the tile: black bars where the tile's shape differs.
    {
        const QImage g = Grab(2);
        const double scale = std::min(g.width() / 352.0, g.height() / 288.0);
        const int barX = (g.width() - static_cast<int>(352 * scale)) / 2;
        const int barY = (g.height() - static_cast<int>(288 * scale)) / 2;
        const QRgb centre = g.pixel(g.width() / 2, g.height() / 2);
        EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 60);
        ASSERT_TRUE(barX >= 6 || barY >= 6) << g.width() << "x" << g.height();
        const QRgb bar = barX >= 6 ? g.pixel(barX / 2, g.height() / 2)
                                   : g.pixel(g.width() / 2, g.height() - barY / 2);
        EXPECT_EQ(qRed(bar) + qGreen(bar) + qBlue(bar), 0) << g.width() << "x" << g.height();
    }

    // The yard simulator is killed: its tiles show the lost mark, their pictures are cleared,
    // and the front device's tiles go on.
    yard->Stop();
    yard.reset();
    ASSERT_TRUE(
        WaitUntil([&] { return StateOf(2) == State::Lost && StateOf(3) == State::Lost; }, 5000));
    EXPECT_TRUE(Tile(2).LossSentence().contains(QStringLiteral("reconnecting in")))
        << Tile(2).LossSentence().toStdString();
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QImage g = Grab(2);
            return RedBand(g) && LitPixels(g) == 0;
        },
        5000));
    EXPECT_EQ(StateOf(0), State::Live);
    EXPECT_TRUE(PictureMoves(0));

    // It comes back on the same port: the tiles reconnect by themselves.
    SimProcess again({"--listen", "127.0.0.1:" + std::to_string(yardPort), "--channels", "2"});
    ASSERT_TRUE(again.Start());
    ASSERT_EQ(again.Port(), yardPort);
    const std::vector<uint64_t> before = {Presents(2), Presents(3)};
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({2, 3}, before); }, 40000));
    EXPECT_TRUE(PictureMoves(2));
    EXPECT_TRUE(PictureMoves(3));
    EXPECT_FALSE(RedBand(Grab(2)));
}

// Three views of one device lost long enough for their back-offs to part (the views' clock is
// moved on to reach the 30 s waits, each moved by up to a fifth): when the device returns, the
// first view to log in brings the other two back with it, not each at the end of its own wait.
TEST_F(ViewerWindowTest, TilesOfAReturningDeviceComeBackTogether) {
    auto cam = std::make_unique<SimProcess>(std::vector<std::string>{"--channels", "3"});
    ASSERT_TRUE(cam->Start());
    const int port = cam->Port();
    WriteDevices({{QStringLiteral("Cam"), port, QStringLiteral("admin"), 3}});
    QElapsedTimer real;
    real.start();
    int64_t skipped = 0;
    ViewerOptions options;
    options.layout = 4;
    options.views =
        QStringList{QStringLiteral("Cam:1"), QStringLiteral("Cam:2"), QStringLiteral("Cam:3")};
    m_window = std::make_unique<ViewerWindow>(options, [&] { return real.elapsed() + skipped; });
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ViewerWindow& w = *m_window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return AllLiveAndDrawing({0, 1, 2});
        },
        20000))
        << w.StatusText().toStdString();
    cam->Stop();
    cam.reset();
    // Down until every view waits 20 s or more for its next try (the 30 s step).
    std::vector<bool> longWait(3, false);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < 3; ++i) {
                if (Tile(i).Session().Current().secondsLeft >= 20) longWait[i] = true;
            }
            skipped += 500;
            return longWait[0] && longWait[1] && longWait[2];
        },
        60000));
    SimProcess again({"--listen", "127.0.0.1:" + std::to_string(port), "--channels", "3"});
    ASSERT_TRUE(again.Start());
    // The first view's wait is skipped; the others' run at the real pace from here.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (StateOf(0) == State::Live || StateOf(1) == State::Live || StateOf(2) == State::Live)
                return true;
            skipped += 200;
            return false;
        },
        60000));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return AllLiveAndDrawing({0, 1, 2});
        },
        60000))
        << w.StatusText().toStdString();
    EXPECT_LT(sinceFirst.elapsed(), 2000 * testsupport::kTimeScale);
}

// Where a loss test puts its screenshots (the docs' pictures): LIVEVIEW_SCREENSHOT_DIR, else
// none.
QString ScreenshotDir() { return qEnvironmentVariable("LIVEVIEW_SCREENSHOT_DIR"); }

// Every kind of loss for real, in a 2x2 and a 4x4 grid: each tile shows a mark and the reason
// in the longest form that fits, its tooltip the whole sentence; the status bar counts stalled,
// lost and refused apart and says the focused view's reason in full.
class ViewerLossTest : public ViewerWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(ViewerLossTest, EveryLossIsSaidInWordsAtEveryTileSize) {
    const int layout = GetParam();
    SimProcess refusing;
    SimProcess frozen({"--channels", "1"});
    SimProcess silent({"--no-login-answer"});
    auto killed = std::make_unique<SimProcess>(std::vector<std::string>{"--channels", "1"});
    devclient_test::ClosedPort closed;
    ASSERT_TRUE(refusing.Start());
    ASSERT_TRUE(frozen.Start());
    ASSERT_TRUE(silent.Start());
    ASSERT_TRUE(killed->Start());
    WriteDevices({{QStringLiteral("Locked"), refusing.Port(), QStringLiteral("nobody")},
                  {QStringLiteral("Frozen"), frozen.Port(), QStringLiteral("admin"), 1},
                  {QStringLiteral("Closed"), closed.Port(), QStringLiteral("admin"), 1},
                  {QStringLiteral("Nowhere"), 34567, QStringLiteral("admin"), 1,
                   QStringLiteral("nowhere.invalid")},
                  {QStringLiteral("Silent"), silent.Port(), QStringLiteral("admin"), 1},
                  {QStringLiteral("Killed"), killed->Port(), QStringLiteral("admin"), 1}});
    const QStringList all = {QStringLiteral("Locked:1"), QStringLiteral("Frozen:1"),
                             QStringLiteral("Closed:1"), QStringLiteral("Nowhere:1"),
                             QStringLiteral("Silent:1"), QStringLiteral("Killed:1")};
    ViewerWindow& w = Open(layout, layout == 4 ? all.mid(0, 4) : all);
    // The size of a viewer on a common screen, whatever the test's screen is.
    w.resize(1280, 800);
    // The killed device and the frozen one play first.
    ASSERT_TRUE(WaitUntil([&] { return StateOf(1) == State::Live; }, 20000))
        << w.StatusText().toStdString();
    // The loss of a killed device is looked at as it happens: its next tries find the port
    // closed and say so.
    bool killSeen = false;
    QString killShown, killTip;
    auto kill = [&](int tile, const QString& shot) {
        ASSERT_TRUE(WaitUntil([&] { return StateOf(tile) == State::Live; }, 20000))
            << w.StatusText().toStdString();
        const QMetaObject::Connection watch =
            QObject::connect(&Tile(tile).Session(), &ViewSession::Changed, [&, tile] {
                if (killSeen || StateOf(tile) != State::Lost) return;
                killSeen = true;
                killShown = Tile(tile).OverlayText();
                killTip = Tile(tile).toolTip();
                if (!shot.isEmpty() && !ScreenshotDir().isEmpty()) {
                    QDir().mkpath(ScreenshotDir());
                    w.grab().save(ScreenshotDir() + "/" + shot, "PNG");
                }
            });
        killed->Stop();
        ASSERT_TRUE(WaitUntil([&] { return killSeen; }, 20000));
        QObject::disconnect(watch);
    };
    if (layout == 16) kill(5, QString());
    const struct {
        State state;
        const char* brief;     // in the tile, however small
        const char* sentence;  // in the tooltip
    } cases[] = {
        {State::Refused, "unknown user", "refused: the device refused the login: no such user"},
        {State::Stalled, "stalled", "stalled: no pictures for"},
        {State::Lost, "unreachable", "no connection to the device could be made"},
        {State::Lost, "unknown host", "the host name nowhere.invalid is not found"},
        {State::Lost, "no answer", "did not answer the login"},
        {State::Lost, "closed", "lost: the device closed the connection"},
    };
    struct Seen {
        QString shown, tip, status;
    };
    auto expectCase = [&](int i, int k, const Seen& seen) {
        const auto& c = cases[k];
        SCOPED_TRACE(testing::Message() << "tile " << i << " " << c.brief);
        // The whole sentence where it fits, else the reason in brief.
        EXPECT_TRUE(seen.shown == seen.tip || seen.shown.contains(QString::fromUtf8(c.brief)))
            << seen.shown.toStdString() << " / " << seen.tip.toStdString();
        QFont bold = Tile(i).font();  // as the band is painted
        bold.setBold(true);
        EXPECT_LE(QFontMetrics(bold).horizontalAdvance(seen.shown), Tile(i).width() - 12)
            << seen.shown.toStdString();
        EXPECT_TRUE(seen.tip.contains(QString::fromUtf8(c.sentence))) << seen.tip.toStdString();
    };
    // placed: {tile, case} pairs, all but the stalled one, which is looked at while it passes:
    // the view is stalled from 2 s without bytes until the library calls the device lost.
    auto check = [&](const std::vector<std::pair<int, int>>& placed, int stalledTile,
                     const QString& shot) {
        for (const auto& [i, k] : placed) {
            ASSERT_TRUE(WaitUntil([&] { return StateOf(i) == cases[k].state; }, 30000))
                << "tile " << i << ": " << w.StatusText().toStdString();
            expectCase(i, k, {Tile(i).OverlayText(), Tile(i).toolTip(), QString()});
        }
        if (stalledTile < 0) {
            if (!ScreenshotDir().isEmpty())
                EXPECT_TRUE(w.grab().save(ScreenshotDir() + "/" + shot, "PNG"));
            return;
        }
        bool captured = false;
        Seen stalled;
        TileWidget& t = Tile(stalledTile);
        const QMetaObject::Connection watch =
            QObject::connect(&t.Session(), &ViewSession::Changed, [&] {
                if (captured || StateOf(stalledTile) != State::Stalled) return;
                captured = true;
                stalled = {t.OverlayText(), t.toolTip(), w.StatusText()};
                if (!ScreenshotDir().isEmpty()) w.grab().save(ScreenshotDir() + "/" + shot, "PNG");
            });
        frozen.Freeze();
        ASSERT_TRUE(WaitUntil([&] { return captured; }, 30000)) << w.StatusText().toStdString();
        QObject::disconnect(watch);
        expectCase(stalledTile, 1, stalled);
        // Lost views retry now and then: lost and connecting together are the lost ones.
        const QRegularExpression counts(
            QStringLiteral("(\\d+) connecting · 1 stalled · (\\d+) lost · 1 refused"));
        const QRegularExpressionMatch m = counts.match(stalled.status);
        ASSERT_TRUE(m.hasMatch()) << stalled.status.toStdString();
        EXPECT_EQ(m.captured(1).toInt() + m.captured(2).toInt(),
                  static_cast<int>(placed.size()) - 1)
            << stalled.status.toStdString();
    };
    if (!ScreenshotDir().isEmpty()) QDir().mkpath(ScreenshotDir());
    if (layout == 16) {
        expectCase(5, 5, {killShown, killTip, QString()});
        check({{0, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 2}}, 1, QStringLiteral("losses-4x4.png"));
    } else {
        check({{0, 0}, {2, 2}, {3, 3}}, 1, QStringLiteral("losses-2x2-a.png"));
        // The other two in the same tiles: the device that never answers, and one killed.
        w.ShowChannel(2, QStringLiteral("Silent"), 1);
        w.ShowChannel(3, QStringLiteral("Killed"), 1);
        kill(3, QStringLiteral("losses-2x2-closed.png"));
        expectCase(3, 5, {killShown, killTip, QString()});
        check({{2, 4}, {3, 2}}, -1, QStringLiteral("losses-2x2-b.png"));
    }
    // The focused view's sentence is in the status bar too.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Tile(0).setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return Tile(0).hasFocus(); }, 5000));
    EXPECT_TRUE(w.StatusText().contains(QStringLiteral("no such user")))
        << w.StatusText().toStdString();
    frozen.Thaw();
}

INSTANTIATE_TEST_SUITE_P(Grids, ViewerLossTest, ::testing::Values(4, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 4 ? std::string("TwoByTwo")
                                                    : std::string("FourByFour");
                         });

// A stream whose bytes come but decode to nothing (here pictures over the size limit) is not
// live: after 2 s the tile says "no picture" and why, and the status bar counts it apart.
TEST_F(ViewerWindowTest, BytesThatDecodeToNoPictureSayNoPictureAndWhy) {
    struct Limit {
        Limit() {
            player::PlayerSettings small;
            small.maxPicture = "320x240";
            player::UsePlayerSettings(small);
        }
        ~Limit() { player::UsePlayerSettings({}); }
    } limit;
    SimProcess sim({"--channels", "1", "--size", "640x480"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Big"), sim.Port(), QStringLiteral("admin"), 1}});
    ViewerWindow& w = Open(4, {QStringLiteral("Big:1")});
    ASSERT_TRUE(WaitUntil([&] { return Tile(0).Session().Current().noPicture; }, 20000))
        << w.StatusText().toStdString();
    EXPECT_EQ(StateOf(0), State::Live);
    EXPECT_GT(Tile(0).Session().Stats().nFramesIn, 10u);
    EXPECT_EQ(Tile(0).Session().Stats().nPicturesDecoded, 0u);
    EXPECT_TRUE(Tile(0).OverlayText().contains(QStringLiteral("no picture")))
        << Tile(0).OverlayText().toStdString();
    EXPECT_TRUE(Tile(0).toolTip().contains(QStringLiteral("no picture: its frames do not decode")))
        << Tile(0).toolTip().toStdString();
    EXPECT_TRUE(w.StatusText().contains(QStringLiteral("0 live"))) << w.StatusText().toStdString();
    EXPECT_TRUE(w.StatusText().contains(QStringLiteral("1 no picture")))
        << w.StatusText().toStdString();
    if (!ScreenshotDir().isEmpty()) {
        QDir().mkpath(ScreenshotDir());
        EXPECT_TRUE(w.grab().save(ScreenshotDir() + QStringLiteral("/no-picture-2x2.png"), "PNG"));
    }
}

TEST_F(ViewerWindowTest, FrozenDeviceIsMarkedStalledThenLostAndReturnsWhenThawed) {
    SimProcess sim({"--channels", "1"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Cam"), sim.Port(), QStringLiteral("admin"), 1}});
    Open(4, {QStringLiteral("Cam:1")});
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0}); }, 20000));
    sim.Freeze();
    ASSERT_TRUE(WaitUntil([&] { return StateOf(0) == State::Stalled; }, 5000));
    EXPECT_TRUE(Tile(0).OverlayText().contains(QStringLiteral("stalled")));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(0) == State::Lost; }, (kStallSeconds + 5) * 1000));
    sim.Thaw();
    const std::vector<uint64_t> before = {Presents(0)};
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0}, before); }, 40000));
    EXPECT_TRUE(PictureMoves(0));
}

TEST_F(ViewerWindowTest, RefusedLoginShowsTheReasonInWordsAndDoesNotRetry) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Cam"), sim.Port(), QStringLiteral("nobody")}});
    Open(4, {QStringLiteral("Cam:1"), QStringLiteral("Cam:3")});
    ASSERT_TRUE(WaitUntil(
        [&] { return StateOf(0) == State::Refused && StateOf(1) == State::Refused; }, 15000));
    EXPECT_TRUE(Tile(0).LossSentence().contains(QStringLiteral("refused: ") +
                                                DeviceErrorText::Describe(DEVCLIENT_LOGIN_NO_USER)))
        << Tile(0).OverlayText().toStdString();
    EXPECT_TRUE(RedBand(Grab(0)));
    EXPECT_EQ(sim.Matching({"login refused"}).size(), 2u);
    EXPECT_EQ(Tile(0).Session().Current().secondsLeft, 0);
}

// Counts no device can have, from its login answer: shown as that device's error; nothing is
// listed, sized or saved for them, and the window goes on answering.
TEST_F(ViewerWindowTest, AChannelCountNoDeviceCanHaveIsRefusedAndNothingIsMadeForIt) {
    for (const char* count : {"2147483647", "256", "0"}) {
        SCOPED_TRACE(count);
        SimProcess sim({"--channels", count});
        ASSERT_TRUE(sim.Start());
        WriteDevices({{QStringLiteral("Cam"), sim.Port(), QStringLiteral("admin"), 2}});
        const QString path = AppSettings::ConfigDir() + QStringLiteral("/devices.json");
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray saved = before.readAll();
        ViewerWindow& w = Open(4, {QStringLiteral("Cam:1")});
        ASSERT_TRUE(WaitUntil([&] { return StateOf(0) == State::Refused; }, 20000))
            << w.StatusText().toStdString();
        EXPECT_TRUE(Tile(0).LossSentence().contains(QStringLiteral("channels")))
            << Tile(0).OverlayText().toStdString();
        EXPECT_EQ(Tile(0).Session().Current().channelCount, 0);
        // The window answers at once: a posted call runs well within a second.
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        EXPECT_TRUE(WaitUntil([&] { return ran; }, 1000));
        ASSERT_EQ(w.DeviceTree()->topLevelItemCount(), 1);
        EXPECT_EQ(w.DeviceTree()->topLevelItem(0)->childCount(), 2);
        EXPECT_EQ(w.Devices().front().channels, 2);
        QFile after(path);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), saved);
        m_window.reset();
        ViewSession::WaitForJobs(30000);
    }
}

TEST_F(ViewerWindowTest, SealedPasswordsOfAnyLengthLogInAndAWrongOneIsRefused) {
    const std::string longPassword(300, 'k');
    SimProcess sim({}, {{"LVSIM_ACCOUNTS", "long:" + longPassword + "\nshort:pw"}});
    ASSERT_TRUE(sim.Start());
    // Written as the viewer writes it: sealed with the user's key.
    PasswordSealer sealer(AppSettings::DataDir());
    ViewerDeviceStore store(AppSettings::ConfigDir() + QStringLiteral("/devices.json"), sealer);
    ViewerDeviceList devices(2);
    devices[0].name = QStringLiteral("Long");
    devices[0].host = QStringLiteral("127.0.0.1");
    devices[0].port = sim.Port();
    devices[0].user = QStringLiteral("long");
    devices[0].password = QByteArray::fromStdString(longPassword);
    devices[0].hasPassword = true;
    devices[1] = devices[0];
    devices[1].name = QStringLiteral("Wrong");
    devices[1].user = QStringLiteral("short");
    devices[1].password = "not-pw";
    ASSERT_TRUE(store.Save(devices));
    QFile file(store.Path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("kkkkkkkk"));
    Open(4, {QStringLiteral("Long:1"), QStringLiteral("Wrong:1")});
    ASSERT_TRUE(
        WaitUntil([&] { return AllLiveAndDrawing({0}) && StateOf(1) == State::Refused; }, 20000));
    EXPECT_TRUE(Tile(1).LossSentence().contains(
        QStringLiteral("refused: ") + DeviceErrorText::Describe(DEVCLIENT_LOGIN_PASSWORD)))
        << Tile(1).OverlayText().toStdString();
}

TEST_F(ViewerWindowTest, StopCancelsAPendingLoginAndALateLoginIsUndone) {
    SimProcess sim({"--login-delay-ms", "1500"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Slow"), sim.Port()}});
    ViewerWindow& w = Open(1, {QStringLiteral("Slow:1")});
    ASSERT_TRUE(WaitUntil([&] { return StateOf(0) == State::Connecting; }, 2000));
    w.StopAll();
    EXPECT_EQ(StateOf(0), State::Idle);  // the view does not wait for the login
    EXPECT_TRUE(Tile(0).OverlayText().contains(QStringLiteral("stopped")));
    // The login still completes at the device; the viewer logs it out and asks for no stream.
    ASSERT_GE(sim.WaitForLine({"login ok"}, 10000), 0);
    ASSERT_GE(sim.WaitForLine({"session-end"}, 10000), 0);
    EXPECT_TRUE(sim.Matching({"claim"}).empty());
    EXPECT_EQ(StateOf(0), State::Idle);
}

TEST_F(ViewerWindowTest, ViewsOfOneDeviceLogInOneAtATime) {
    // Slow logins: attempts that overlapped would show as logins answered back to back.
    SimProcess sim({"--login-delay-ms", "300"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Cam"), sim.Port()}});
    Open(4, {QStringLiteral("Cam:1"), QStringLiteral("Cam:2"), QStringLiteral("Cam:3")});
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0, 1, 2}); }, 30000));
    std::string order;
    std::istringstream lines(sim.AllLines());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("login ok") != std::string::npos) order += 'L';
        if (line.find("monitor start") != std::string::npos) order += 'S';
    }
    EXPECT_EQ(order, "LSLSLS");
}

TEST_F(ViewerWindowTest, DeviceThatRefusesTheSubStreamIsShownOnItsMainStream) {
    SimProcess sim({"--monitor-ret", "7,100"});  // each login's first start refused
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Old"), sim.Port()}});
    Open(4, {QStringLiteral("Old:1")});
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0}); }, 20000));
    EXPECT_EQ(Tile(0).Session().Current().stream, ViewSession::Stream::Sub);
    EXPECT_EQ(Tile(0).Session().Current().shownStream, ViewSession::Stream::Main);
    EXPECT_EQ(sim.Matching({"monitor start", "stream=Extra1", "ret=7"}).size(), 1u);
    EXPECT_EQ(sim.Matching({"monitor start", "stream=Main", "ret=100"}).size(), 1u);
    Tile(0).SetShowInfo(true);
    ASSERT_TRUE(WaitUntil(
        [&] { return Tile(0).OverlayText().contains(QStringLiteral("main stream")); }, 5000))
        << Tile(0).OverlayText().toStdString();
}

TEST_F(ViewerWindowTest, ViewsHiddenByAFullScreenOnePauseTheirDecodingAndComeBackWhenShown) {
    SimProcess sim({"--sub-size", "176x144"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Cam"), sim.Port()}});
    ViewerWindow& w =
        Open(4, {QStringLiteral("Cam:1"), QStringLiteral("Cam:2"), QStringLiteral("Cam:3")});
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0, 1, 2}); }, 20000));
    EXPECT_FALSE(w.StatusText().contains(QStringLiteral("paused"))) << w.StatusText().toStdString();

    // Covered by the full-screen view, the other two stop decoding; the status bar counts them.
    w.EnterFullScreen(&Tile(0));
    ASSERT_TRUE(
        WaitUntil([&] { return w.StatusText().contains(QStringLiteral("2 paused")); }, 30000))
        << w.StatusText().toStdString();
    EXPECT_TRUE(Tile(1).Session().Stats().bDecodingPaused);
    EXPECT_TRUE(Tile(2).Session().Stats().bDecodingPaused);
    EXPECT_FALSE(Tile(0).Session().Stats().bDecodingPaused);
    EXPECT_EQ(StateOf(1), State::Live);  // still receiving: not a stall

    // Shown again, they draw at once and are no longer counted.
    const std::vector<uint64_t> before = {Presents(1), Presents(2)};
    w.LeaveFullScreen();
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({1, 2}, before); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return !w.StatusText().contains(QStringLiteral("paused")); }, 5000))
        << w.StatusText().toStdString();
}

TEST_F(ViewerWindowTest, KeyboardRules) {
    SimProcess sim({"--sub-size", "176x144"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Cam"), sim.Port()}});
    ViewerWindow& w = Open(4, {QStringLiteral("Cam:1"), QStringLiteral("Cam:2")});
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0, 1}); }, 20000));

    // Arrow keys go to PTZ only from a focused view; from the device list they move in it.
    w.DeviceTree()->setFocus();
    w.DeviceTree()->setCurrentItem(w.DeviceTree()->topLevelItem(0));
    QTest::keyClick(w.DeviceTree(), Qt::Key_Down);
    EXPECT_EQ(w.DeviceTree()->currentItem()->text(0), QStringLiteral("Channel 1"));
    EXPECT_FALSE(w.statusBar()->currentMessage().contains(QStringLiteral("PTZ")));
    Tile(1).setFocus();
    QTest::keyClick(&Tile(1), Qt::Key_Left);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("PTZ is not available")));

    // F: full screen of the focused view, on the main stream; Esc leaves it and never quits.
    QTest::keyClick(&Tile(1), Qt::Key_F);
    ASSERT_EQ(w.FullScreenTile(), &Tile(1));
    EXPECT_TRUE(Tile(1).isVisible());
    EXPECT_FALSE(Tile(0).isVisible());
    EXPECT_EQ(Tile(1).Session().Current().stream, ViewSession::Stream::Main);
    ASSERT_TRUE(WaitUntil(
        [&] { return StateOf(1) == State::Live && Tile(1).Session().Current().width == 352; },
        20000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(w.FullScreenTile(), nullptr);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(Tile(0).isVisible());
    EXPECT_EQ(Tile(1).Session().Current().stream, ViewSession::Stream::Sub);
    QTest::keyClick(&w, Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());

    // Double-click: full screen of that view, and back.
    QTest::mouseDClick(&Tile(0), Qt::LeftButton);
    EXPECT_EQ(w.FullScreenTile(), &Tile(0));
    QTest::mouseDClick(&Tile(0), Qt::LeftButton);
    EXPECT_EQ(w.FullScreenTile(), nullptr);

    // Enter in the device list opens a view; it does not quit.
    w.DeviceTree()->setFocus();
    QTest::keyClick(w.DeviceTree(), Qt::Key_Return);
    EXPECT_TRUE(w.isVisible());

    // Ctrl+Q quits.
    QTest::keyClick(&Tile(0), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 2000));
}

// "View all channels" takes the free tiles and leaves the other views alone; a channel shown
// already is not shown twice; the grid grows only when the free tiles are too few.
TEST_F(ViewerWindowTest, ViewAllChannelsFillsTheFreeTilesFirst) {
    SimProcess front({"--channels", "2"});
    SimProcess dvr({"--channels", "3"});
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(dvr.Start());
    WriteDevices({{QStringLiteral("Front"), front.Port(), QStringLiteral("admin"), 2},
                  {QStringLiteral("Dvr"), dvr.Port(), QStringLiteral("admin"), 3}});
    ViewerWindow& w = Open(4, {QStringLiteral("Front:1"), QString(), QStringLiteral("Dvr:2")});
    w.ViewAllChannels(QStringLiteral("Dvr"));
    const struct {
        int tile;
        const char* device;
        int channel;
    } expected[] = {{0, "Front", 1}, {1, "Dvr", 1}, {2, "Dvr", 2}, {3, "Dvr", 3}};
    for (const auto& e : expected) {
        EXPECT_EQ(Tile(e.tile).DeviceName(), QString::fromLatin1(e.device)) << "tile " << e.tile;
        EXPECT_EQ(Tile(e.tile).Channel(), e.channel) << "tile " << e.tile;
    }
    EXPECT_EQ(w.Layout(), 4);
    // Front's second channel needs a fifth tile: the grid grows to 3x3, the others stay.
    w.ViewAllChannels(QStringLiteral("Front"));
    EXPECT_EQ(w.Layout(), 9);
    for (const auto& e : expected)
        EXPECT_EQ(Tile(e.tile).DeviceName(), QString::fromLatin1(e.device));
    EXPECT_EQ(Tile(4).DeviceName(), QStringLiteral("Front"));
    EXPECT_EQ(Tile(4).Channel(), 2);
    EXPECT_TRUE(Tile(5).DeviceName().isEmpty());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return AllLiveAndDrawing({0, 1, 2, 3, 4});
        },
        30000))
        << w.StatusText().toStdString();
}

// A first start without devices: the list says where they come from, and the hint is no device.
TEST_F(ViewerWindowTest, AnEmptyDeviceListSaysHowToAddOne) {
    ViewerWindow& w = Open(4, {});
    ASSERT_EQ(w.DeviceTree()->topLevelItemCount(), 1);
    QTreeWidgetItem* hint = w.DeviceTree()->topLevelItem(0);
    EXPECT_TRUE(hint->text(0).contains(QStringLiteral("File > Add device, or Ctrl+N")))
        << hint->text(0).toStdString();
    EXPECT_FALSE(hint->flags() & Qt::ItemIsDragEnabled);
    emit w.DeviceTree()->itemActivated(hint, 0);
    EXPECT_TRUE(Tile(0).DeviceName().isEmpty());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("LiveView"));
    SimProcess sim;
    ASSERT_TRUE(sim.Start());
    ViewerDevice d;
    d.name = QStringLiteral("Cam");
    d.host = QStringLiteral("127.0.0.1");
    d.port = sim.Port();
    ASSERT_TRUE(w.AddDevice(d));
    ASSERT_EQ(w.DeviceTree()->topLevelItemCount(), 1);
    EXPECT_EQ(w.DeviceTree()->topLevelItem(0)->data(0, Qt::UserRole).toString(),
              QStringLiteral("Cam"));
}

TEST_F(ViewerWindowTest, LayoutAndTilesAreRememberedAndViewAllChannelsFillsTheGrid) {
    SimProcess sim({"--channels", "6"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Dvr"), sim.Port(), QStringLiteral("admin"), 6}});
    {
        ViewerWindow& w = Open(4, {});
        w.ViewAllChannels(QStringLiteral("Dvr"));
        EXPECT_EQ(w.Layout(), 9);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(Tile(i).DeviceName(), QStringLiteral("Dvr"));
            EXPECT_EQ(Tile(i).Channel(), i + 1);
        }
        EXPECT_TRUE(Tile(6).DeviceName().isEmpty());
        ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0, 1, 2, 3, 4, 5}); }, 30000));
        w.close();
        m_window.reset();
    }
    ViewerWindow& w = Open(0, {});
    EXPECT_EQ(w.Layout(), 9);
    EXPECT_EQ(Tile(5).Channel(), 6);
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0, 5}); }, 30000));

    // A channel dragged from the device list onto a free tile starts there.
    QTreeWidgetItem* channel4 = w.DeviceTree()->topLevelItem(0)->child(3);
    ASSERT_NE(channel4, nullptr);
    const QModelIndex index = w.DeviceTree()->indexFromItem(channel4);
    std::unique_ptr<QMimeData> mime(w.DeviceTree()->model()->mimeData({index}));
    ASSERT_NE(mime, nullptr);
    const QPointF centre(Tile(7).width() / 2.0, Tile(7).height() / 2.0);
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&Tile(7), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Tile(7), &drop);
    EXPECT_EQ(Tile(7).DeviceName(), QStringLiteral("Dvr"));
    EXPECT_EQ(Tile(7).Channel(), 4);
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({7}); }, 30000));
    // Bytes that are not a channel are refused.
    QMimeData junk;
    junk.setData(QString::fromLatin1(TileWidget::kChannelMime), "Dvr\n999");
    QDragEnterEvent bad(centre.toPoint(), Qt::CopyAction, &junk, Qt::LeftButton, Qt::NoModifier);
    bad.setAccepted(false);
    QApplication::sendEvent(&Tile(8), &bad);
    EXPECT_FALSE(bad.isAccepted());
    // Every layout shows its number of tiles; in 1+5 and 1+7 the first is the large one.
    struct LayoutCase {
        int tiles;
        int bigSide;  // the first tile's side in small tiles
    };
    for (const LayoutCase& c : {LayoutCase{1, 1}, LayoutCase{4, 1}, LayoutCase{6, 2},
                                LayoutCase{8, 3}, LayoutCase{9, 1}, LayoutCase{16, 1}}) {
        SCOPED_TRACE(c.tiles);
        w.SetLayout(c.tiles);
        QCoreApplication::processEvents();
        int visible = 0;
        for (TileWidget* t : w.Tiles()) visible += t->isVisible() ? 1 : 0;
        EXPECT_EQ(visible, c.tiles);
        if (c.tiles > 1) {
            const double ratio = static_cast<double>(Tile(0).width()) / Tile(1).width();
            EXPECT_NEAR(ratio, c.bigSide, 0.15 * c.bigSide);
        }
    }
    EXPECT_EQ(Tile(7).Session().Current().stream, ViewSession::Stream::Sub);
    w.SetLayout(1);
    EXPECT_EQ(Tile(0).Session().Current().stream, ViewSession::Stream::Main);  // alone: main
    EXPECT_FALSE(Tile(5).Session().Active());  // tiles beyond the layout stop
    w.SetLayout(9);

    // Removing the device stops its views.
    w.RemoveDevice(QStringLiteral("Dvr"));
    EXPECT_EQ(StateOf(0), State::Idle);
    EXPECT_TRUE(Tile(0).DeviceName().isEmpty());
    EXPECT_TRUE(w.Devices().empty());
}

// The device dialog keeps what is typed, keeps the saved password when its field is left empty,
// and refuses a host that is not an address or a name (saying why) without closing.
TEST(DeviceDialogTest, EditsAreCheckedAndAnEmptyPasswordKeepsTheSavedOne) {
    ViewerDevice saved;
    saved.name = QStringLiteral("Gate");
    saved.host = QStringLiteral("10.0.0.5");
    saved.password = "old-secret";
    saved.hasPassword = true;
    DeviceDialog dialog(saved, true);
    dialog.show();
    auto edit = [](QWidget& w, const char* name) {
        return w.findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    ASSERT_NE(edit(dialog, "name"), nullptr);
    EXPECT_TRUE(edit(dialog, "password")->text().isEmpty());  // never shown back
    edit(dialog, "name")->setText(QStringLiteral("  Gate 2 "));
    edit(dialog, "host")->setText(QStringLiteral("gate.example.net"));
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const ViewerDevice d = dialog.Result();
    EXPECT_EQ(d.name, QStringLiteral("Gate 2"));
    EXPECT_EQ(d.host, QStringLiteral("gate.example.net"));
    EXPECT_EQ(d.password, QByteArray("old-secret"));
    EXPECT_TRUE(d.hasPassword);

    DeviceDialog bad(saved, false);
    bad.show();
    edit(bad, "host")->setText(QStringLiteral("10.0.0.5; reboot"));
    QString warning;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warning = box->text();
            box->accept();
        }
    });
    bad.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(warning.contains(QStringLiteral("host"))) << warning.toStdString();
    EXPECT_TRUE(bad.isVisible());
    EXPECT_NE(bad.result(), QDialog::Accepted);
}

}  // namespace

// The xcb platform's accessibility bridge keeps a libdbus buffer to the end of the process; only
// that library's leaks are waived.
extern "C" __attribute__((weak, visibility("default"), used)) const char*
__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    devclient::ClientSettings stall;
    stall.stallLimitMs = kStallSeconds * 1000;
    devclient::UseClientSettings(stall);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("liveview"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
