// The viewer's window against real simulators: pictures in every tile, the marks of a device
// that is killed, frozen or refuses, recovery, cancellation, and the keyboard rules. Runs on the
// offscreen platform, and under Xvfb on the xcb platform when Xvfb is there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "devclient/DevClient.h"
#include "app/viewer/DeviceDialog.h"
#include "app/PasswordSealer.h"
#include "app/viewer/ViewerDeviceStore.h"
#include "app/viewer/TileVideoWindow.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewSession.h"
#include "app/viewer/ViewerWindow.h"
#include "testsupport/SimProcess.h"

namespace {

using devclient_test::SimProcess;
using State = ViewStateMachine::State;

// The library's stall limit for this process (read at its first use): a frozen device is
// reported lost after this long.
constexpr int kStallSeconds = 3;

// Runs the event loop until cond holds or timeoutMs passes; answers cond's last value.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired()) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

struct DeviceSpec {
    QString name;
    int port;
    QString user = QStringLiteral("admin");
    int channels = 4;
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
            o.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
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
                const QImage a = first.copy(0, first.height() / 5, first.width(), first.height() * 4 / 5);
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
    WriteDevices({{QStringLiteral("Front"), front.Port()}, {QStringLiteral("Yard"), yardPort, QStringLiteral("admin"), 2}});
    ViewerWindow& w = Open(4, {QStringLiteral("Front:1"), QStringLiteral("Front:2"), QStringLiteral("Yard:1"),
                               QStringLiteral("Yard:2")});
    ASSERT_EQ(w.Layout(), 4);
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0, 1, 2, 3}); }, 20000)) << w.StatusText().toStdString();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(PictureMoves(i)) << "tile " << i;

    // Grid tiles take the sub stream: the front device serves it smaller.
    ASSERT_TRUE(WaitUntil([&] { return Tile(0).Session().Current().width > 0 && Tile(2).Session().Current().width > 0; }, 5000));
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
        const QRgb bar = barX >= 6 ? g.pixel(barX / 2, g.height() / 2) : g.pixel(g.width() / 2, g.height() - barY / 2);
        EXPECT_EQ(qRed(bar) + qGreen(bar) + qBlue(bar), 0) << g.width() << "x" << g.height();
    }

    // The yard simulator is killed: its tiles show the lost mark, their pictures are cleared,
    // and the front device's tiles go on.
    yard->Stop();
    yard.reset();
    ASSERT_TRUE(WaitUntil([&] { return StateOf(2) == State::Lost && StateOf(3) == State::Lost; }, 5000));
    EXPECT_TRUE(Tile(2).OverlayText().contains(QStringLiteral("lost — reconnecting in")))
        << Tile(2).OverlayText().toStdString();
    EXPECT_TRUE(WaitUntil([&] { const QImage g = Grab(2); return RedBand(g) && LitPixels(g) == 0; }, 5000));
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
    ASSERT_TRUE(WaitUntil([&] { return StateOf(0) == State::Refused && StateOf(1) == State::Refused; }, 15000));
    EXPECT_TRUE(Tile(0).OverlayText().contains(QStringLiteral("refused: ") +
                                               QString::fromUtf8(DevClient_ErrorText(DEVCLIENT_LOGIN_NO_USER))))
        << Tile(0).OverlayText().toStdString();
    EXPECT_TRUE(RedBand(Grab(0)));
    EXPECT_EQ(sim.Matching({"login refused"}).size(), 2u);
    EXPECT_EQ(Tile(0).Session().Current().secondsLeft, 0);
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
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0}) && StateOf(1) == State::Refused; }, 20000));
    EXPECT_TRUE(Tile(1).OverlayText().contains(QStringLiteral("refused: ") +
                                               QString::fromUtf8(DevClient_ErrorText(DEVCLIENT_LOGIN_PASSWORD))))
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
    ASSERT_TRUE(WaitUntil([&] { return Tile(0).OverlayText().contains(QStringLiteral("main stream")); }, 5000))
        << Tile(0).OverlayText().toStdString();
}

TEST_F(ViewerWindowTest, ViewsHiddenByAFullScreenOnePauseTheirDecodingAndComeBackWhenShown) {
    SimProcess sim({"--sub-size", "176x144"});
    ASSERT_TRUE(sim.Start());
    WriteDevices({{QStringLiteral("Cam"), sim.Port()}});
    ViewerWindow& w = Open(4, {QStringLiteral("Cam:1"), QStringLiteral("Cam:2"), QStringLiteral("Cam:3")});
    ASSERT_TRUE(WaitUntil([&] { return AllLiveAndDrawing({0, 1, 2}); }, 20000));
    EXPECT_FALSE(w.StatusText().contains(QStringLiteral("paused"))) << w.StatusText().toStdString();

    // Covered by the full-screen view, the other two stop decoding; the status bar counts them.
    w.EnterFullScreen(&Tile(0));
    ASSERT_TRUE(WaitUntil([&] { return w.StatusText().contains(QStringLiteral("2 paused")); }, 30000))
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
    ASSERT_TRUE(WaitUntil([&] { return StateOf(1) == State::Live && Tile(1).Session().Current().width == 352; }, 20000));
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
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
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
    for (const LayoutCase& c : {LayoutCase{1, 1}, LayoutCase{4, 1}, LayoutCase{6, 2}, LayoutCase{8, 3},
                                LayoutCase{9, 1}, LayoutCase{16, 1}}) {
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
    auto edit = [](QWidget& w, const char* name) { return w.findChild<QLineEdit*>(QString::fromLatin1(name)); };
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
extern "C" __attribute__((weak, visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    setenv("LIVEVIEW_STALL_SECONDS", std::to_string(kStallSeconds).c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("liveview"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
