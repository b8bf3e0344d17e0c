#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "LvsimProcess.h"
#include "QtWaitFor.h"
#include "app/AppSettings.h"
#include "app/CLiveViewDlg.h"
#include "app/CVideoArea.h"
#include "app/DialogTemplate.h"
#include "player/PlayerSettings.h"

// The dialog on a portrait screen (the offscreen platform configured 480 x 800): full screen turns
// a landscape picture a quarter turn there, and only there.
namespace {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QtWaitFor(condition, timeoutMs);
}

// Whether the painted row y of the widget holds a pixel brighter than black.
bool RowLit(QWidget* widget, int y) {
    const QImage shot = widget->grab().toImage();
    if (y >= shot.height()) return false;
    for (int x = 0; x < shot.width(); x += 4) {
        if (qGray(shot.pixel(x, y)) > 40) return true;
    }
    return false;
}

TEST(PortraitScreen, FullScreenTurnsALandscapePicture) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    player::UsePlayerSettings({});  // LIVEVIEW_ROTATE unset: auto
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(480, 800));

    LvsimProcess sim;  // 352 x 288 pictures
    ASSERT_TRUE(sim.Started());
    CLiveViewDlg dlg;
    dlg.show();
    qobject_cast<QComboBox*>(dlg.GetDlgItem(DialogTemplate::IDC_SERVER))
        ->setEditText(QStringLiteral("127.0.0.1"));
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(DialogTemplate::IDC_PORT))
        ->setText(QString::number(sim.Port()));
    dlg.OnLogin();
    ASSERT_TRUE(dlg.IsLive());
    ASSERT_TRUE(
        WaitFor([&] { return RowLit(dlg.VideoArea(), dlg.VideoArea()->height() / 2); }, 15000));
    EXPECT_FALSE(dlg.VideoArea()->PictureTurned());  // the normal layout never turns

    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    ASSERT_EQ(dlg.ViewMode(), 4);
    // Turned, the 288 x 352 picture is 480 x 587 from row 107; upright it would be 480 x 393
    // from row 204. Row 150 tells them apart.
    EXPECT_TRUE(WaitFor(
        [&] { return dlg.VideoArea()->PictureTurned() && RowLit(dlg.VideoArea(), 150); }, 15000));
    EXPECT_FALSE(RowLit(dlg.VideoArea(), 60));  // the bar above it

    QTest::mouseClick(dlg.VideoArea(), Qt::LeftButton);
    ASSERT_EQ(dlg.ViewMode(), 0);
    EXPECT_TRUE(WaitFor([&] { return !dlg.VideoArea()->PictureTurned(); }, 15000));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString config = dir.path() + QStringLiteral("/portrait.json");
    QFile file(config);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"screens": [{"name": "portrait", "x": 0, "y": 0, "width": 480, "height": 800,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("liveview"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
