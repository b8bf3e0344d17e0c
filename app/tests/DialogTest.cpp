#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "LvsimProcess.h"
#include "QtWaitFor.h"
#include "app/AppSettings.h"
#include "app/ArrowKeyPtz.h"
#include "app/CClientFacade.h"
#include "app/CDeviceListFile.h"
#include "app/CLiveViewDlg.h"
#include "app/CPlayerHost.h"
#include "app/CVideoArea.h"
#include "app/DialogTemplate.h"
#include "app/PasswordSealer.h"
#include "app/SingleInstance.h"
#include "devclient/DevClient.h"
#include "player/CVideoRenderer.h"
#include "player/Player.h"
#include "player/PlayerSettings.h"
#include "player/PlayerStats.h"

using namespace DialogTemplate;

namespace {

// Each test gets folders of its own, so nothing of the user's is read or written.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home.path() + "/data").toLocal8Bit());
        qunsetenv("LIVEVIEW_CONFIG_DIR");
        qunsetenv("LIVEVIEW_DEFAULT_PASSWORD");
        AppSettings::SetConfigDir(QString());
    }

    template <typename T>
    static T* Item(CLiveViewDlg& dlg, int id) {
        return qobject_cast<T*>(dlg.GetDlgItem(id));
    }
    static void SetServer(CLiveViewDlg& dlg, const QString& server, int port) {
        Item<QComboBox>(dlg, IDC_SERVER)->setEditText(server);
        Item<QLineEdit>(dlg, IDC_PORT)->setText(QString::number(port));
    }
    // Runs the action; answers the text of the message box it raised ("" when none came).
    static QString MessageFrom(const std::function<void()>& action) {
        QString text;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&text, &poll] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->accept();
                poll.stop();
            }
        });
        poll.start();
        action();
        poll.stop();
        return text;
    }
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
        return QtWaitFor(condition, timeoutMs);
    }
    static QStringList ChannelItems(CLiveViewDlg& dlg) {
        QStringList items;
        auto* combo = Item<QComboBox>(dlg, IDC_CHANNEL);
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i) + QLatin1Char('=') + combo->itemData(i).toString();
        }
        return items;
    }
    // Pictures the player drew since its last open.
    static uint64_t PicturesShown() {
        PlayerStats stats;
        Player_GetStats(&stats);
        return stats.nPicturesShown;
    }
    // Points of an 8-pixel grid over the widget as it paints now that are brighter than black.
    static int LitPoints(QWidget* widget) {
        const QImage shot = widget->grab().toImage();
        int lit = 0;
        for (int y = 0; y < shot.height(); y += 8) {
            for (int x = 0; x < shot.width(); x += 8) lit += qGray(shot.pixel(x, y)) > 40 ? 1 : 0;
        }
        return lit;
    }
    // Seeds the calling thread's last library error with one that no PTZ call records.
    static void SeedLastError() {
        DevClient_Login("127.0.0.1", 0, "admin", "kelpo", nullptr, nullptr);
        ASSERT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);
    }
    QString ConfigFile() const { return m_home.path() + "/config/liveview/DeviceInfo.conf"; }
    void WriteConfig(const QString& text) {
        ASSERT_TRUE(QDir().mkpath(m_home.path() + "/config/liveview"));
        QFile file(ConfigFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toLatin1());
    }
    QByteArray ReadConfig() const {
        QFile file(ConfigFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The saved list as the next start reads it (passwords unsealed).
    DeviceMap SavedDevices() const {
        PasswordSealer sealer(AppSettings::DataDir());
        CDeviceListFile file(ConfigFile(), sealer, QStringLiteral("kelpo"));
        TiXmlDocument doc;
        DeviceMap devices;
        file.Load(doc, devices);
        return devices;
    }
    // Points of the input controls that the normal layout's video area also covers; each must
    // reach its control, not the video area. Answers how many points were looked at.
    static int ExpectControlsOverTheVideoArea(CLiveViewDlg& dlg) {
        int checked = 0;
        const QRect video = dlg.VideoArea()->geometry();
        for (int id : {IDC_USER, IDC_PASSWORD, IDC_CHANNEL, IDC_LOGIN, IDC_PORT, IDC_SERVER}) {
            QWidget* control = dlg.GetDlgItem(id);
            const QPoint p(control->geometry().center().x(), control->geometry().bottom());
            if (!video.contains(p)) continue;
            ++checked;
            QWidget* at = dlg.childAt(p);
            EXPECT_TRUE(at == control || control->isAncestorOf(at)) << "control " << id;
        }
        return checked;
    }

    QTemporaryDir m_home;
};

TEST_F(DialogTest, StartsWithTheTemplateControlsAndDefaults) {
    CLiveViewDlg dlg;
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_SERVER)->currentText(), QString());
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_SERVER)->count(), 0);
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_PORT)->text(), QStringLiteral("34567"));
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_USER)->text(), QStringLiteral("admin"));
    auto* password = Item<QLineEdit>(dlg, IDC_PASSWORD);
    EXPECT_EQ(password->text(), QStringLiteral("kelpo"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL)->count(), 0);
    EXPECT_EQ(Item<QPushButton>(dlg, IDC_LOGIN)->text(), QStringLiteral("Login"));
    for (int hidden : {IDC_HIDDEN_EDIT, IDC_EXIT}) {
        EXPECT_TRUE(dlg.GetDlgItem(hidden)->isHidden()) << hidden;
    }
    EXPECT_FALSE(dlg.GetDlgItem(IDC_STATUS)->isHidden());  // the status line is shown
    // Tab order follows the template.
    const int order[] = {IDC_USER, IDC_PASSWORD, IDC_CHANNEL, IDC_LOGIN, IDC_PORT, IDC_SERVER};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* next = dlg.GetDlgItem(order[i])->nextInFocusChain();
        while (next != nullptr && (next->isHidden() || next->focusPolicy() == Qt::NoFocus ||
                                   next->property("dlgId").isNull())) {
            next = next->nextInFocusChain();
        }
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->property("dlgId").toInt(), order[i + 1]) << "after " << order[i];
    }
    // The video area is a black field below the controls.
    const QImage shot = dlg.VideoArea()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::black));
    EXPECT_EQ(dlg.VideoArea()->geometry().top(), 70);
}

TEST_F(DialogTest, ControlsSitWhereTheTemplatePutsThem) {
    CLiveViewDlg dlg;
    // The pixel positions below belong to the dialog font's base units on a system whose
    // fontconfig answers "MS Sans Serif" with DejaVu Sans (fonts-dejavu-core, installed by the
    // bootstrap): 8 x 15 pixels per 4 x 8 dialog units.
    ASSERT_EQ(dlg.BaseUnits(), QSize(8, 15)) << QFontInfo(dlg.font()).family().toStdString();
    struct {
        int id;
        QRect pixels;
    } const controls[] = {
        {IDC_HIDDEN_EDIT, QRect(44, 79, 128, 26)}, {IDC_USER, QRect(58, 28, 78, 26)},
        {IDC_PASSWORD, QRect(234, 28, 78, 26)},    {IDC_CHANNEL, QRect(58, 54, 78, 26)},
        {IDC_LOGIN, QRect(174, 56, 62, 26)},       {IDC_EXIT, QRect(300, 54, 62, 26)},
        {IDC_STATUS, QRect(240, 58, 122, 15)},     {IDC_PORT, QRect(258, 2, 54, 26)},
        {IDC_SERVER, QRect(58, 2, 200, 26)},
    };  // the combo boxes closed: one line high
    for (const auto& c : controls) EXPECT_EQ(dlg.GetDlgItem(c.id)->geometry(), c.pixels) << c.id;
    EXPECT_EQ(dlg.VideoArea()->geometry().topLeft(), QPoint(0, 70));
    EXPECT_EQ(Item<QPushButton>(dlg, IDC_EXIT)->text(), QStringLiteral("Exit"));
}

TEST_F(DialogTest, LengthLimitsHoldForTypingOnlyAndALongSavedEntryLogsIn) {
    // An account whose user name and password are both longer than the edit limits.
    const QString accounts = m_home.path() + "/accounts";
    {
        QFile file(accounts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("operator10:0123456789\n");
    }
    LvsimProcess sim({QStringLiteral("--accounts"), accounts});
    ASSERT_TRUE(sim.Started());
    WriteConfig(QStringLiteral("<DevIpInfo><INFO><ip>127.0.0.1</ip><port>%1</port>"
                               "<user>operator10</user><psw>0123456789</psw>"
                               "<logined>1</logined></INFO></DevIpInfo>")
                    .arg(sim.Port()));
    {
        CLiveViewDlg dlg;
        auto* user = Item<QLineEdit>(dlg, IDC_USER);
        auto* password = Item<QLineEdit>(dlg, IDC_PASSWORD);
        EXPECT_EQ(user->text(), QStringLiteral("operator10"));
        EXPECT_EQ(password->text(), QStringLiteral("0123456789"));
        EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());
        EXPECT_TRUE(dlg.IsLoggedIn());
        EXPECT_EQ(dlg.Devices().at(QStringLiteral("127.0.0.1")).psw, QStringLiteral("0123456789"));
        // Over the limit, typing adds nothing, and the text can still be shortened.
        user->setFocus();
        user->end(false);
        QTest::keyClicks(user, QStringLiteral("x"));
        EXPECT_EQ(user->text(), QStringLiteral("operator10"));
        QTest::keyClick(user, Qt::Key_Backspace);
        EXPECT_EQ(user->text(), QStringLiteral("operator1"));
    }
    EXPECT_EQ(SavedDevices().at(QStringLiteral("127.0.0.1")).psw, QStringLiteral("0123456789"));

    // A long default password is not cut either; typing stops at 8, 8 and 5 characters.
    qputenv("LIVEVIEW_DEFAULT_PASSWORD", "abcdefghijkl");
    QFile::remove(ConfigFile());
    CLiveViewDlg dlg;
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_PASSWORD)->text(), QStringLiteral("abcdefghijkl"));
    const struct {
        int id;
        const char* typed;
        const char* kept;
    } typing[] = {{IDC_USER, "abcdefghij", "abcdefgh"},
                  {IDC_PASSWORD, "0123456789", "01234567"},
                  {IDC_PORT, "1234567", "12345"}};
    for (const auto& t : typing) {
        auto* edit = Item<QLineEdit>(dlg, t.id);
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(t.typed));
        EXPECT_EQ(edit->text(), QString::fromLatin1(t.kept)) << t.id;
    }
}

TEST_F(DialogTest, AServerGivenAsHostColonPortTakesThatPort) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    {
        CLiveViewDlg dlg;
        SetServer(dlg, QStringLiteral("localhost:%1").arg(sim.Port()), 1);
        EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());
        ASSERT_TRUE(dlg.IsLoggedIn());
        EXPECT_EQ(Item<QComboBox>(dlg, IDC_SERVER)->currentText(), QStringLiteral("localhost"));
        EXPECT_EQ(Item<QLineEdit>(dlg, IDC_PORT)->text(), QString::number(sim.Port()));
    }
    const DeviceMap saved = SavedDevices();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(QStringLiteral("localhost")).port, sim.Port());
}

TEST_F(DialogTest, LogoutNeedsNoPort) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLoggedIn());
    for (const char* port : {"", "12ab"}) {
        if (!dlg.IsLoggedIn()) {
            Item<QLineEdit>(dlg, IDC_PORT)->setText(QString::number(sim.Port()));
            dlg.OnLogin();
            ASSERT_TRUE(dlg.IsLoggedIn());
        }
        Item<QLineEdit>(dlg, IDC_PORT)->setText(QString::fromLatin1(port));
        EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString()) << port;
        EXPECT_FALSE(dlg.IsLoggedIn()) << port;
        EXPECT_FALSE(dlg.IsLive()) << port;
        EXPECT_EQ(Item<QPushButton>(dlg, IDC_LOGIN)->text(), QStringLiteral("Login"));
    }
    // Each logout ended the device's session.
    EXPECT_TRUE(WaitFor([&] { return sim.Log().count(QStringLiteral("session-end")) == 2; }, 10000))
        << sim.Log().toStdString();
}

TEST_F(DialogTest, ALostDeviceIsShownAndTheButtonOffersLoginAgain) {
    auto sim = std::make_unique<LvsimProcess>();
    ASSERT_TRUE(sim->Started());
    CLiveViewDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim->Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLive());
    ASSERT_TRUE(WaitFor([&] { return LitPoints(dlg.VideoArea()) > 10; }, 15000));
    auto* status = Item<QLabel>(dlg, IDC_STATUS);
    EXPECT_TRUE(status->isVisible());

    sim.reset();  // the device goes away
    ASSERT_TRUE(WaitFor([&] { return !dlg.IsLoggedIn(); }, 15000));
    // Why, in the library's words: the simulator ended and closed the connection.
    const QString lost = QStringLiteral("Device lost. ") +
                         QString::fromUtf8(DevClient_LossText(DEVCLIENT_LOSS_CLOSED));
    EXPECT_EQ(status->text(), lost);
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(dlg.IsLive());
    EXPECT_EQ(Item<QPushButton>(dlg, IDC_LOGIN)->text(), QStringLiteral("Login"));
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL)->count(), 0);
    EXPECT_EQ(LitPoints(dlg.VideoArea()), 0);  // the last picture is gone
    // The status tick does not write over the loss.
    EXPECT_FALSE(WaitFor([&] { return status->text() != lost; }, 1500));

    // Login works again, against the device back on another port.
    LvsimProcess back;
    ASSERT_TRUE(back.Started());
    Item<QLineEdit>(dlg, IDC_PORT)->setText(QString::number(back.Port()));
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());
    EXPECT_TRUE(dlg.IsLoggedIn());
    EXPECT_TRUE(dlg.IsLive());
    EXPECT_TRUE(WaitFor([&] { return status->text().endsWith(QStringLiteral("F/s")); }, 5000));
}

TEST_F(DialogTest, DefaultPasswordComesFromTheSetting) {
    qputenv("LIVEVIEW_DEFAULT_PASSWORD", "other");
    CLiveViewDlg dlg;
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_PASSWORD)->text(), QStringLiteral("other"));
}

TEST_F(DialogTest, APortThatIsNotAnIntegerStopsTheClick) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    Item<QLineEdit>(dlg, IDC_PORT)->setText(QStringLiteral("12ab"));
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("Please enter an integer."));
    EXPECT_FALSE(dlg.IsLoggedIn());
    Item<QLineEdit>(dlg, IDC_PORT)->setText(QStringLiteral("0"));
    EXPECT_FALSE(MessageFrom([&] { dlg.OnLogin(); }).isEmpty());
    EXPECT_FALSE(dlg.IsLoggedIn());
    QTest::qWait(100);
    EXPECT_FALSE(sim.Log().contains(QStringLiteral("connect"))) << sim.Log().toStdString();
    EXPECT_FALSE(QFile::exists(ConfigFile()));
}

TEST_F(DialogTest, OkWithAPortThatIsNotAnIntegerKeepsTheDialogOpen) {
    CLiveViewDlg dlg;
    dlg.show();
    Item<QLineEdit>(dlg, IDC_PORT)->setText(QStringLiteral("x1"));
    EXPECT_EQ(MessageFrom([&] { dlg.accept(); }), QStringLiteral("Please enter an integer."));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    Item<QLineEdit>(dlg, IDC_PORT)->setText(QStringLiteral("8000"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(DialogTest, EnterIsOkAndPressesAFocusedButton) {
    CLiveViewDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* port = Item<QLineEdit>(dlg, IDC_PORT);
    port->setText(QStringLiteral("0"));
    // On the Login button Enter clicks it: the port is refused and the dialog stays.
    QWidget* login = dlg.GetDlgItem(IDC_LOGIN);
    login->setFocus();
    EXPECT_EQ(MessageFrom([&] { QTest::keyClick(login, Qt::Key_Return); }),
              QStringLiteral("Please enter an integer between 1 and 65535."));
    EXPECT_TRUE(dlg.isVisible());
    // In an edit field Enter is OK: a port that is not an integer keeps the dialog open ...
    port->setText(QStringLiteral("x1"));
    EXPECT_EQ(MessageFrom([&] { QTest::keyClick(Item<QLineEdit>(dlg, IDC_USER), Qt::Key_Return); }),
              QStringLiteral("Please enter an integer."));
    EXPECT_TRUE(dlg.isVisible());
    // ... and one that reads ends it.
    port->setText(QStringLiteral("8000"));
    EXPECT_EQ(MessageFrom([&] {
                  QTest::keyClick(Item<QLineEdit>(dlg, IDC_USER), Qt::Key_Enter,
                                  Qt::KeypadModifier);
              }),
              QString());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(DialogTest, ClosingWithALiveViewStopsItBeforeTheDialogGoes) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    {
        CLiveViewDlg dlg;
        SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
        dlg.OnLogin();
        ASSERT_TRUE(dlg.IsLive());
        ASSERT_TRUE(
            WaitFor([&] { return sim.Log().contains(QStringLiteral("monitor start")); }, 10000));
    }
    // The library's view was stopped before the dialog was gone (a successful stop clears the
    // handle), and the player takes no more input.
    EXPECT_EQ(CClientFacade::Instance()->m_hLive, 0);
    const uint8_t byte = 0;
    EXPECT_EQ(Player_InputData(&byte, 1), 1);
    // The view's "Stop" reached the device; the login itself is kept (no logout at exit).
    EXPECT_TRUE(WaitFor([&] { return sim.Log().contains(QStringLiteral("monitor stop")); }, 10000))
        << sim.Log().toStdString();
    EXPECT_FALSE(sim.Log().contains(QStringLiteral("logout"))) << sim.Log().toStdString();
}

struct ChannelCase {
    int channels;
    std::vector<const char*> layouts;  // after the "%dCAM" items
};

class ChannelListTest : public DialogTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelListTest, LoginFillsTheListByChannelCount) {
    const ChannelCase& c = GetParam();
    LvsimProcess sim({QStringLiteral("--channels"), QString::number(c.channels)});
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());
    ASSERT_TRUE(dlg.IsLoggedIn());
    QStringList expected;
    for (int i = 1; i <= c.channels; ++i) expected << QStringLiteral("%1CAM=%1").arg(i);
    for (const char* l : c.layouts) expected << QString::fromLatin1(l);
    EXPECT_EQ(ChannelItems(dlg), expected);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL)->currentIndex(), 0);
    EXPECT_EQ(Item<QPushButton>(dlg, IDC_LOGIN)->text(), QStringLiteral("Logout"));
    EXPECT_TRUE(dlg.IsLive());
    // Logout empties the list again.
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());
    EXPECT_FALSE(dlg.IsLoggedIn());
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL)->count(), 0);
    EXPECT_EQ(Item<QPushButton>(dlg, IDC_LOGIN)->text(), QStringLiteral("Login"));
}

const std::vector<const char*> kSixteen = {"1-4=17", "5-8=18",  "9-12=19", "13-16=20",
                                           "1-9=23", "8-16=24", "1-16=25"};
INSTANTIATE_TEST_SUITE_P(Counts, ChannelListTest,
                         ::testing::Values(ChannelCase{0, {"1-4=17"}}, ChannelCase{4, {"1-4=17"}},
                                           ChannelCase{8, {"1-4=17", "5-8=18", "1-9=23"}},
                                           ChannelCase{9, {"1-4=17", "5-8=18", "1-9=23"}},
                                           ChannelCase{10, kSixteen}, ChannelCase{32, kSixteen}),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) {
                             return "channels" + std::to_string(info.param.channels);
                         });

TEST_F(DialogTest, LoginShowsChannelOneAndSelectionSwitches) {
    LvsimProcess sim({QStringLiteral("--channels"), QStringLiteral("4")});
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    dlg.show();
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLive());
    ASSERT_TRUE(WaitFor([&] { return PicturesShown() >= 3; }, 15000));
    // The simulator's picture is drawn over the black field.
    EXPECT_TRUE(WaitFor([&] { return LitPoints(dlg.VideoArea()) > 10; }, 5000));

    auto* channel = Item<QComboBox>(dlg, IDC_CHANNEL);
    channel->setCurrentIndex(2);
    EXPECT_EQ(MessageFrom([&] { emit channel->activated(2); }), QString());
    EXPECT_TRUE(dlg.IsLive());
    // Re-selecting the shown entry stops and restarts it.
    EXPECT_EQ(MessageFrom([&] { emit channel->activated(2); }), QString());
    EXPECT_TRUE(dlg.IsLive());
    EXPECT_TRUE(
        WaitFor([&] { return PicturesShown() >= 2; }, 15000));  // counted from the last open
    // Login, the switch and the restart each started a view; the two before them were stopped.
    EXPECT_TRUE(WaitFor(
        [&] {
            return sim.Log().count(QStringLiteral("monitor start")) >= 3 &&
                   sim.Log().count(QStringLiteral("monitor stop")) >= 2;
        },
        10000));
    const QString log = sim.Log();
    EXPECT_EQ(log.count(QStringLiteral("monitor start")), 3) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("monitor stop")), 2) << log.toStdString();
}

TEST_F(DialogTest, ALiveViewWhosePlayerFailsToOpenIsNeverStarted) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLive());
    CClientFacade* facade = CClientFacade::Instance();
    dlg.Host().CloseLive();
    ASSERT_EQ(facade->m_hLive, 0);
    ASSERT_TRUE(
        WaitFor([&] { return sim.Log().count(QStringLiteral("monitor stop")) == 1; }, 10000));
    // No window to draw into: the player does not open, and the device is asked for nothing.
    EXPECT_FALSE(dlg.Host().OpenLive(1, nullptr));
    EXPECT_EQ(facade->m_hLive, 0);
    // The device's view is free for the next open, which is the second start it sees.
    EXPECT_TRUE(dlg.Host().OpenLive(1, dlg.VideoArea()));
    EXPECT_NE(facade->m_hLive, 0);
    EXPECT_TRUE(
        WaitFor([&] { return sim.Log().count(QStringLiteral("monitor start")) == 2; }, 10000))
        << sim.Log().toStdString();
    EXPECT_EQ(sim.Log().count(QStringLiteral("monitor stop")), 1) << sim.Log().toStdString();
}

// What reached the facade's data handler: byte count and zlib's CRC-32 of the bytes in order.
struct HandledBytes {
    std::atomic<long long> bytes{0};
    std::atomic<uint32_t> crc{0xFFFFFFFFu};
};

int CountHandled(const unsigned char* data, int length, void* user) {
    auto* h = static_cast<HandledBytes*>(user);
    uint32_t crc = h->crc.load();
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    h->crc.store(crc);
    h->bytes.fetch_add(length);
    return 0;
}

TEST_F(DialogTest, TheFacadeHandsTheStreamOverFromItsFirstByte) {
    // Ten frames of a real stream, then the stream ends; the simulator reports what it sent.
    LvsimProcess sim(
        {QStringLiteral("--frames"), QStringLiteral("10"), QStringLiteral("--report")});
    ASSERT_TRUE(sim.Started());
    CClientFacade* facade = CClientFacade::Instance();
    facade->Init();
    ASSERT_EQ(facade->Login("127.0.0.1", sim.Port(), "admin", "kelpo"), 0);
    HandledBytes handled;
    facade->SetDataHandler(&CountHandled, &handled);
    ASSERT_TRUE(facade->StartRealPlay(1));
    static const QRegularExpression kSent(
        QStringLiteral("sent link=[0-9]+ bytes=([0-9]+) packets=[0-9]+ crc32=([0-9a-f]+)"));
    QRegularExpressionMatch sent;
    ASSERT_TRUE(WaitFor([&] { return (sent = kSent.match(sim.Log())).hasMatch(); }, 10000))
        << sim.Log().toStdString();
    const long long bytes = sent.captured(1).toLongLong();
    const uint32_t crc = sent.captured(2).toUInt(nullptr, 16);
    EXPECT_TRUE(WaitFor([&] { return handled.bytes.load() >= bytes; }, 5000));
    EXPECT_EQ(handled.bytes.load(), bytes);
    EXPECT_EQ(~handled.crc.load(), crc)
        << "the stream from its first byte, the opening I-frame too";
    EXPECT_TRUE(facade->StopRealPlay());
    facade->SetDataHandler(nullptr, nullptr);
    EXPECT_NE(facade->Logout(), 0);
}

TEST_F(DialogTest, RefusedLoginsShowTheirTexts) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    Item<QLineEdit>(dlg, IDC_PASSWORD)->setText(QStringLiteral("wrong"));
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("Password is error."));
    EXPECT_FALSE(dlg.IsLoggedIn());
    Item<QLineEdit>(dlg, IDC_USER)->setText(QStringLiteral("nobody"));
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("The user is not exited."));

    // A port where nothing listens.
    const int closedPort = sim.Port() == 65535 ? 65534 : sim.Port() + 1;
    SetServer(dlg, QStringLiteral("127.0.0.1"), closedPort);
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("It cann't find the device."));
    EXPECT_FALSE(dlg.IsLoggedIn());
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL)->count(), 0);
    EXPECT_FALSE(QFile::exists(ConfigFile()));
}

// A PTZ start reaches the library's request step and ends in DEVCLIENT_OPEN_FAILED (these
// devices have no PTZ message); the stop after it finds no repeat and ends in
// DEVCLIENT_INVALID_HANDLE. A key's start/stop pair therefore leaves the stop's code.
constexpr uint32_t kPtzPairReached = DEVCLIENT_INVALID_HANDLE;

TEST(ArrowKeys, EachArrowMovesTheCameraTheWayThePictureShowsIt) {
    const struct {
        int key;
        int upright, turned;
    } keys[] = {
        {Qt::Key_Left, 2, 0}, {Qt::Key_Up, 0, 3},  {Qt::Key_Right, 3, 1},
        {Qt::Key_Down, 1, 2}, {Qt::Key_A, -1, -1}, {Qt::Key_Return, -1, -1},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(ArrowKeyPtz(k.key, false), k.upright) << k.key;
        EXPECT_EQ(ArrowKeyPtz(k.key, true), k.turned) << k.key;
    }
}

TEST_F(DialogTest, TapsSwitchFullScreenOnlyWithLiveViewAndArrowsMoveOnlyThere) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    dlg.show();

    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    EXPECT_EQ(dlg.ViewMode(), 0);  // no live view yet

    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLive());
    SeedLastError();
    QTest::keyClick(&dlg, Qt::Key_Left);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);  // normal layout: nothing sent

    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_GT(ExpectControlsOverTheVideoArea(dlg), 0);
    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    EXPECT_EQ(dlg.ViewMode(), 4);
    EXPECT_TRUE(dlg.isFullScreen());
    EXPECT_EQ(dlg.geometry(), QRect(QPoint(0, 0), screen));
    EXPECT_EQ(dlg.VideoArea()->geometry(), QRect(QPoint(0, 0), screen));
    EXPECT_EQ(dlg.childAt(dlg.GetDlgItem(IDC_LOGIN)->geometry().center()), dlg.VideoArea());
    // The offscreen screen is landscape, and so is the simulator's picture: it stays upright in
    // full screen.
    const uint64_t shown = PicturesShown();
    ASSERT_TRUE(WaitFor([&] { return PicturesShown() > shown + 1; }, 15000));
    EXPECT_FALSE(dlg.VideoArea()->PictureTurned());
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}) {
        SeedLastError();
        QTest::keyClick(dlg.GetDlgItem(IDC_USER), key);
        EXPECT_EQ(DevClient_GetLastError(), kPtzPairReached) << key;
    }
    SeedLastError();
    QTest::keyClick(dlg.GetDlgItem(IDC_USER), Qt::Key_A);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);  // not an arrow
    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    EXPECT_EQ(dlg.ViewMode(), 0);
    EXPECT_FALSE(dlg.isFullScreen());
    EXPECT_EQ(dlg.VideoArea()->geometry(), QRect(0, 70, screen.width(), screen.height() - 70));
    // Back in the normal layout the controls are usable again, over the video area's top.
    EXPECT_GT(ExpectControlsOverTheVideoArea(dlg), 0);
    SeedLastError();
    QTest::keyClick(dlg.GetDlgItem(IDC_USER), Qt::Key_Left);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);
}

TEST_F(DialogTest, ArrowKeysInFullScreenNeverMoveTheFocusToTheChannelList) {
    LvsimProcess sim({QStringLiteral("--channels"), QStringLiteral("4")});
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    // The user clicked Login: the button holds the focus, next to the channel list.
    QWidget* login = dlg.GetDlgItem(IDC_LOGIN);
    login->setFocus();
    QTest::mouseClick(login, Qt::LeftButton);
    ASSERT_TRUE(dlg.IsLive());
    ASSERT_TRUE(
        WaitFor([&] { return sim.Log().count(QStringLiteral("monitor start")) == 1; }, 10000));
    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    ASSERT_EQ(dlg.ViewMode(), 4);
    auto* channel = Item<QComboBox>(dlg, IDC_CHANNEL);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down,
                        Qt::Key_Up, Qt::Key_Left, Qt::Key_Down}) {
        QWidget* target = dlg.focusWidget() != nullptr ? dlg.focusWidget() : &dlg;
        QTest::keyClick(target, key);
        EXPECT_NE(dlg.focusWidget(), channel) << key;
        EXPECT_EQ(channel->currentIndex(), 0) << key;
    }
    EXPECT_TRUE(dlg.IsLive());
    // Leaving full screen gives the focus back to where it was.
    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    ASSERT_EQ(dlg.ViewMode(), 0);
    EXPECT_EQ(dlg.focusWidget(), login);
    EXPECT_EQ(sim.Log().count(QStringLiteral("monitor start")), 1) << sim.Log().toStdString();
}

TEST_F(DialogTest, ATurnedFullScreenPictureTurnsTheArrowsWithIt) {
    // As on the pocket device: every full-screen picture turned.
    struct RotateSetting {
        const player::PlayerSettings saved = player::PlayerSettingsInUse();
        RotateSetting() {
            player::PlayerSettings always = saved;
            always.rotate = "always";
            player::UsePlayerSettings(always);
        }
        ~RotateSetting() { player::UsePlayerSettings(saved); }
    } always;
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    dlg.show();
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLive());
    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    ASSERT_EQ(dlg.ViewMode(), 4);
    EXPECT_TRUE(WaitFor([&] { return dlg.VideoArea()->PictureTurned(); }, 15000));
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}) {
        SeedLastError();
        QTest::keyClick(dlg.GetDlgItem(IDC_USER), key);
        EXPECT_EQ(DevClient_GetLastError(), kPtzPairReached) << key;
    }
    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    EXPECT_EQ(dlg.ViewMode(), 0);
    // Back in the normal layout the picture is upright again.
    const uint64_t shown = PicturesShown();
    ASSERT_TRUE(WaitFor([&] { return PicturesShown() > shown + 1; }, 15000));
    EXPECT_FALSE(dlg.VideoArea()->PictureTurned());
}

TEST_F(DialogTest, PtzParametersFollowTheCommandRangeAndReachTheLibraryOnlyWithALogin) {
    const struct {
        int command, first, second, third;
    } table[] = {{0, 0, 8, 0},  {3, 0, 8, 0},  {9, 0, 8, 0},  {10, 0, 0, 0},
                 {12, 0, 0, 0}, {31, 0, 0, 0}, {32, 8, 8, 0}, {33, 8, 8, 0},
                 {35, 8, 8, 0}, {36, 0, 0, 0}, {-1, 0, 0, 0}};
    for (const auto& t : table) {
        const CClientFacade::PtzArgs a = CClientFacade::PtzParameters(t.command);
        EXPECT_EQ((std::vector<int>{a.first, a.second, a.third}),
                  (std::vector<int>{t.first, t.second, t.third}))
            << t.command;
    }
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    CClientFacade* facade = CClientFacade::Instance();
    facade->m_hLogin = 0;
    SeedLastError();
    facade->PtzControl(1, 0, 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_PARAM);  // no login: nothing is sent
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLoggedIn());
    SeedLastError();
    facade->PtzControl(33, 0, 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_OPEN_FAILED);
    SeedLastError();
    facade->PtzControl(33, 0, 1);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
}

TEST_F(DialogTest, StatusTextAveragesTheCountedBytes) {
    CLiveViewDlg dlg;
    g_nRateSamples = g_nRateAverage = g_nRateReset = 0;
    std::vector<unsigned char> bytes(20480, 0);
    CPlayerHost::OnLiveData(bytes.data(), static_cast<int>(bytes.size()), &dlg.Host());
    dlg.OnStatusTimer();
    auto* status = Item<QLabel>(dlg, IDC_STATUS);
    // The player keeps the frame rate of the last stream (an earlier test's) until the next one.
    const auto Status = [](long kbps) {
        return QString::asprintf("%ldKbps--%dF/s", kbps, Player_GetFrameRate());
    };
    EXPECT_EQ(status->text(), Status(160));
    dlg.OnStatusTimer();
    EXPECT_EQ(status->text(), Status(80));
    // Bytes that arrive in full screen reach the player but are not counted.
    dlg.Host().SetFullScreen(true);
    CPlayerHost::OnLiveData(bytes.data(), static_cast<int>(bytes.size()), &dlg.Host());
    EXPECT_EQ(dlg.Host().PendingBytes(), 0);
    dlg.Host().SetFullScreen(false);
    // A length that is not a length reaches neither the player nor the count.
    EXPECT_EQ(CPlayerHost::OnLiveData(bytes.data(), -1, &dlg.Host()), 1);
    EXPECT_EQ(dlg.Host().PendingBytes(), 0);
    // Closing a view arms the restart; a tick that still counted bytes keeps the average and the
    // pending restart: (10240 * 2 + 20480) / 3 = 13653 bytes/s.
    dlg.Host().CloseLive();
    EXPECT_EQ(g_nRateReset, 3);
    CPlayerHost::OnLiveData(bytes.data(), static_cast<int>(bytes.size()), &dlg.Host());
    dlg.OnStatusTimer();
    EXPECT_EQ(status->text(), Status(106));
    EXPECT_EQ(g_nRateReset, 3);
    // After a close the first tick without bytes restarts the average.
    g_nRateReset = 3;
    dlg.OnStatusTimer();
    EXPECT_EQ(status->text(), Status(0));
    EXPECT_EQ(g_nRateSamples, 1);
}

TEST_F(DialogTest, SuccessfulLoginsAreRememberedAndPresetAtTheNextStart) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    {
        CLiveViewDlg dlg;
        SetServer(dlg, QStringLiteral("localhost"), sim.Port());  // a host name is stored as typed
        dlg.OnLogin();
        ASSERT_TRUE(dlg.IsLoggedIn());
    }
    QFile file(ConfigFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(text.count("<INFO>"), 1);
    EXPECT_TRUE(text.contains("<ip>localhost</ip>"));
    EXPECT_TRUE(text.contains("<logined>1</logined>"));
    EXPECT_FALSE(text.contains("kelpo"));  // the password is sealed
    // No other user can read the list, nor look into its folder.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ConfigFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(m_home.path() + "/config/liveview").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    CLiveViewDlg again;
    EXPECT_EQ(Item<QComboBox>(again, IDC_SERVER)->currentText(), QStringLiteral("localhost"));
    EXPECT_EQ(Item<QLineEdit>(again, IDC_PORT)->text(), QString::number(sim.Port()));
    EXPECT_EQ(Item<QLineEdit>(again, IDC_PASSWORD)->text(), QStringLiteral("kelpo"));
    again.OnLogin();
    EXPECT_TRUE(again.IsLoggedIn());
}

TEST_F(DialogTest, EachLoginOfARunUpdatesItsEntryAndTheLaterMarkedOneIsPresetNext) {
    LvsimProcess one;
    LvsimProcess two;
    ASSERT_TRUE(one.Started());
    ASSERT_TRUE(two.Started());
    {
        CLiveViewDlg dlg;
        const struct {
            const char* server;
            int port;
        } logins[] = {
            {"127.0.0.1", one.Port()}, {"127.0.0.1", two.Port()}, {"localhost", one.Port()}};
        for (const auto& l : logins) {
            SetServer(dlg, QString::fromLatin1(l.server), l.port);
            EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());
            ASSERT_TRUE(dlg.IsLoggedIn()) << l.server;
            EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());  // logout
            ASSERT_FALSE(dlg.IsLoggedIn());
        }
        // The server box lists new addresses only from the next start on.
        EXPECT_EQ(Item<QComboBox>(dlg, IDC_SERVER)->count(), 0);
    }
    const QByteArray text = ReadConfig();
    EXPECT_EQ(text.count("<DevIpInfo>"), 1) << text.toStdString();
    EXPECT_EQ(text.count("<INFO>"), 2) << text.toStdString();
    const DeviceMap saved = SavedDevices();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.at(QStringLiteral("127.0.0.1")).port, two.Port());  // the later login's port
    EXPECT_EQ(saved.at(QStringLiteral("127.0.0.1")).logined, 1);
    EXPECT_EQ(saved.at(QStringLiteral("localhost")).logined, 1);

    CLiveViewDlg again;
    EXPECT_EQ(Item<QComboBox>(again, IDC_SERVER)->count(), 2);
    EXPECT_EQ(Item<QComboBox>(again, IDC_SERVER)->currentText(), QStringLiteral("localhost"));
    EXPECT_EQ(Item<QLineEdit>(again, IDC_PORT)->text(), QString::number(one.Port()));
}

TEST_F(DialogTest, AHandWrittenListWithAClearPasswordStillLogsIn) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    QDir().mkpath(m_home.path() + "/config/liveview");
    QFile file(ConfigFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("<DevIpInfo>\n"
                       "    <INFO><ip>127.0.0.10</ip><port>1</port><logined>1</logined></INFO>\n"
                       "    <INFO><ip>127.0.0.1</ip><port>%1</port><user>admin</user>"
                       "<psw>kelpo</psw><logined>1</logined></INFO>\n"
                       "</DevIpInfo>\n")
            .arg(sim.Port())
            .toLatin1());
    file.close();
    CLiveViewDlg dlg;
    // Both marked: the later in key order is preset ("127.0.0.10" sorts after "127.0.0.1").
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_SERVER)->count(), 2);
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_PORT)->text(), QStringLiteral("1"));
    // No entry stays marked in memory.
    for (const auto& [key, entry] : dlg.Devices()) EXPECT_EQ(entry.logined, 0) << key.toStdString();
    Item<QComboBox>(dlg, IDC_SERVER)->setCurrentIndex(0);
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_SERVER)->currentText(), QStringLiteral("127.0.0.1"));
    Item<QLineEdit>(dlg, IDC_PORT)->setText(QString::number(sim.Port()));
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QString());
    EXPECT_TRUE(dlg.IsLoggedIn());
    // Rewritten: only the entry logged in to during this run is marked, its password sealed.
    EXPECT_FALSE(ReadConfig().contains("kelpo")) << ReadConfig().toStdString();
    const DeviceMap saved = SavedDevices();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.at(QStringLiteral("127.0.0.1")).logined, 1);
    EXPECT_EQ(saved.at(QStringLiteral("127.0.0.1")).port, sim.Port());
    EXPECT_EQ(saved.at(QStringLiteral("127.0.0.1")).psw, QStringLiteral("kelpo"));
    EXPECT_EQ(saved.at(QStringLiteral("127.0.0.10")).logined, 0);
    EXPECT_EQ(saved.at(QStringLiteral("127.0.0.10")).port, 1);
}

TEST_F(DialogTest, WritingTheServerSelectsTheFirstItemBeginningWithItIgnoringCase) {
    WriteConfig(
        QStringLiteral("<DevIpInfo>"
                       "<INFO><ip>cam</ip><port>2</port><logined>1</logined></INFO>"
                       "<INFO><ip>CAMERA</ip><port>1</port></INFO>"
                       "<INFO><ip>zoo</ip><port>3</port></INFO>"
                       "</DevIpInfo>"));
    CLiveViewDlg dlg;
    auto* server = Item<QComboBox>(dlg, IDC_SERVER);
    ASSERT_EQ(server->count(), 3);
    EXPECT_EQ(server->itemText(0), QStringLiteral("CAMERA"));  // code-unit order: capitals first
    EXPECT_EQ(server->itemText(1), QStringLiteral("cam"));
    // "cam" is the marked entry; "CAMERA" is the first item that begins with it.
    EXPECT_EQ(server->currentIndex(), 0);
    EXPECT_EQ(server->currentText(), QStringLiteral("CAMERA"));
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_PORT)->text(), QStringLiteral("2"));
}

TEST_F(DialogTest, WithNoMarkedEntryTheServerStaysEmpty) {
    WriteConfig(QStringLiteral("<DevIpInfo><INFO><ip>cam</ip><port>2</port></INFO></DevIpInfo>"));
    CLiveViewDlg dlg;
    auto* server = Item<QComboBox>(dlg, IDC_SERVER);
    EXPECT_EQ(server->count(), 1);
    EXPECT_EQ(server->currentText(), QString());
    EXPECT_EQ(Item<QLineEdit>(dlg, IDC_PORT)->text(), QStringLiteral("34567"));
}

TEST_F(DialogTest, AFailedLogoutKeepsTheLoginAndTheNextClickTriesLogoutAgain) {
    LvsimProcess sim({QStringLiteral("--channels"), QStringLiteral("4")});
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLoggedIn());
    ASSERT_TRUE(dlg.IsLive());
    // The login goes away under the dialog: its handle no longer logs out.
    ASSERT_NE(DevClient_Logout(CClientFacade::Instance()->m_hLogin), 0);
    const int items = Item<QComboBox>(dlg, IDC_CHANNEL)->count();
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("Logout failed."));
    EXPECT_TRUE(dlg.IsLoggedIn());
    EXPECT_FALSE(dlg.IsLive());
    EXPECT_EQ(Item<QPushButton>(dlg, IDC_LOGIN)->text(), QStringLiteral("Logout"));
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL)->count(), items);
    // The button still reads "Logout", so the next click logs out again instead of in.
    const int logins = sim.Log().count(QStringLiteral("login ok"));
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("Logout failed."));
    EXPECT_TRUE(dlg.IsLoggedIn());
    QTest::qWait(100);
    EXPECT_EQ(sim.Log().count(QStringLiteral("login ok")), logins) << sim.Log().toStdString();
}

TEST_F(DialogTest, ARefusedLoginLeavesTheSavedListAsItWas) {
    LvsimProcess sim;
    ASSERT_TRUE(sim.Started());
    {
        CLiveViewDlg dlg;
        SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
        dlg.OnLogin();
        ASSERT_TRUE(dlg.IsLoggedIn());
    }
    const QByteArray before = ReadConfig();
    ASSERT_FALSE(before.isEmpty());
    CLiveViewDlg dlg;
    Item<QLineEdit>(dlg, IDC_PASSWORD)->setText(QStringLiteral("wrong"));
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("Password is error."));
    // A save would have sealed the password again under a fresh nonce.
    EXPECT_EQ(ReadConfig(), before);
    EXPECT_EQ(dlg.Devices().at(QStringLiteral("127.0.0.1")).psw, QStringLiteral("kelpo"));
}

TEST_F(DialogTest, ALoginWithoutAHandleFailsEvenWhenTheReasonIsZero) {
    // The library refuses a login answer with a negative channel count, with no reason code.
    LvsimProcess sim({QStringLiteral("--channels"), QStringLiteral("-1")});
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    SetServer(dlg, QStringLiteral("127.0.0.1"), sim.Port());
    EXPECT_EQ(MessageFrom([&] { dlg.OnLogin(); }), QStringLiteral("Error!"));
    EXPECT_FALSE(dlg.IsLoggedIn());
    EXPECT_EQ(Item<QPushButton>(dlg, IDC_LOGIN)->text(), QStringLiteral("Login"));
    EXPECT_EQ(Item<QComboBox>(dlg, IDC_CHANNEL)->count(), 0);
    EXPECT_TRUE(dlg.Devices().empty());
    EXPECT_FALSE(QFile::exists(ConfigFile()));
}

// An I420 picture: the upper half in one colour, the lower half in another, as (y, u, v).
struct TwoColourPicture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    TwoColourPicture(int width, int height, const uint8_t top[3], const uint8_t bottom[3])
        : w(width), h(height) {
        y.resize(static_cast<size_t>(w) * h);
        u.resize(static_cast<size_t>(w / 2) * (h / 2));
        v.resize(u.size());
        for (int r = 0; r < h; ++r) {
            const uint8_t* c = r < h / 2 ? top : bottom;
            std::fill_n(&y[static_cast<size_t>(r) * w], w, c[0]);
            if (r % 2 == 0) {
                std::fill_n(&u[static_cast<size_t>(r / 2) * (w / 2)], w / 2, c[1]);
                std::fill_n(&v[static_cast<size_t>(r / 2) * (w / 2)], w / 2, c[2]);
            }
        }
    }
    DecodedPicture Picture() const {
        DecodedPicture p;
        p.pY = y.data();
        p.pU = u.data();
        p.pV = v.data();
        p.nWidth = w;
        p.nHeight = h;
        return p;
    }
};

// The colour the renderer's tables give (y, u, v).
QColor TableColour(const CColourTables& t, const uint8_t yuv[3]) {
    uint8_t bgr[3];
    t.Pixel(yuv[0], yuv[1], yuv[2], bgr);
    return QColor(bgr[2], bgr[1], bgr[0]);
}

TEST(VideoAreaTest, ThePictureIsShownAtTheAreasSizeWithBarsAndUnscaled) {
    CVideoArea area(nullptr);
    area.resize(160, 90);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    int32_t w = 0, h = 0;
    area.GetClientSize(w, h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 90);

    const uint8_t red[3] = {82, 90, 240}, blue[3] = {41, 240, 110};
    CVideoRenderer renderer;
    renderer.SetTurnSetting(TurnSetting::Never);
    ASSERT_EQ(renderer.Init(&area, 320, 240), 0);
    const QColor top = TableColour(renderer.Tables(), red);
    const QColor bottom = TableColour(renderer.Tables(), blue);
    // 4:3 into 16:9: a 120 x 90 picture from column 20, black bars of 20 columns either side.
    // Flat colours come through the resampling unchanged, away from the rows where they meet.
    const TwoColourPicture narrow(80, 60, red, blue);
    std::thread([&] { EXPECT_EQ(renderer.Draw(narrow.Picture(), false), 0); }).join();
    QImage shot = area.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(160, 90));
    const struct {
        int x, y;
        QColor want;
    } points[] = {{0, 0, Qt::black},    {19, 45, Qt::black}, {20, 0, top},
                  {80, 30, top},        {80, 60, bottom},    {139, 89, bottom},
                  {140, 45, Qt::black}, {159, 89, Qt::black}};
    for (const auto& pt : points) {
        EXPECT_EQ(shot.pixelColor(pt.x, pt.y), pt.want) << pt.x << "," << pt.y;
    }

    // A taller area: bars above and below. Two pictures before the next paint: the later one
    // is drawn.
    area.resize(90, 160);
    QTest::qWait(20);
    area.GetClientSize(w, h);
    ASSERT_EQ(w, 90);
    ASSERT_EQ(h, 160);
    const TwoColourPicture first(80, 60, blue, blue);
    const TwoColourPicture wide(160, 90, red, blue);  // 90 x 50 (50.6) from row 55
    std::thread([&] {
        EXPECT_EQ(renderer.Draw(first.Picture(), false), 0);
        EXPECT_EQ(renderer.Draw(wide.Picture(), false), 0);
    }).join();
    const TargetRect r = renderer.PictureRect();
    EXPECT_TRUE(r == FitPicture(160, 90, 90, 160));
    shot = area.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(90, 160));
    EXPECT_EQ(shot.pixelColor(45, r.y - 1), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(0, r.y), top);
    EXPECT_EQ(shot.pixelColor(89, r.y + r.nHeight - 1), bottom);
    EXPECT_EQ(shot.pixelColor(45, r.y + r.nHeight), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(45, 159), QColor(Qt::black));
}

TEST(SingleInstanceInProcess, ASecondClaimOnTheFolderAsksTheFirstToComeForward) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    {
        SingleInstance first(dir.path() + QStringLiteral("/a"));
        ASSERT_TRUE(first.Acquire());
        QSignalSpy spy(&first, &SingleInstance::activateRequested);
        SingleInstance second(dir.path() + QStringLiteral("/a"));
        EXPECT_FALSE(second.Acquire());
        EXPECT_TRUE(spy.count() > 0 || spy.wait(5000));
        // Another folder is an instance of its own.
        SingleInstance other(dir.path() + QStringLiteral("/b"));
        EXPECT_TRUE(other.Acquire());
    }
    // The folder is free again once the first is gone.
    SingleInstance again(dir.path() + QStringLiteral("/a"));
    EXPECT_TRUE(again.Acquire());
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("liveview"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
