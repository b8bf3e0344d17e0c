// Recording and snapshots in the viewer against real simulators: the file ffmpeg decodes holds
// the frames the device sent, a device killed and back leaves one file with a gap, the REC mark
// follows the recording, snapshots are the tile's picture, and hostile device names stay in the
// folder. Offscreen, and under Xvfb when it is there.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QtWaitFor.h"
#include "app/AppSettings.h"
#include "app/viewer/MediaFolders.h"
#include "app/viewer/TileVideoWindow.h"
#include "app/viewer/TileWidget.h"
#include "app/viewer/ViewSession.h"
#include "app/viewer/ViewerWindow.h"
#include "devclient/ClientSettings.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestMedia.h"

namespace {

using devclient_test::SimProcess;
using State = ViewStateMachine::State;

constexpr int kStallSeconds = 3;

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    return QtWaitFor(cond, timeoutMs);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Presentation times of the packets of one stream ("v" or "a") of file, by ffprobe.
std::vector<double> PacketTimes(const std::string& file, const char* stream) {
    std::string out;
    test_media::RunProgram({test_media::FfprobeExecutable(), "-v", "error", "-select_streams",
                            stream, "-show_entries", "packet=pts_time", "-of", "csv=p=0", file},
                           &out);
    std::vector<double> times;
    for (const std::string& line : Lines(out)) times.push_back(std::stod(line));
    return times;
}

// "WxH" of the first video stream, by ffprobe.
std::string ProbeSize(const std::string& file) {
    std::string out;
    test_media::RunProgram(
        {test_media::FfprobeExecutable(), "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height", "-of", "csv=s=x:p=0", file},
        &out);
    const std::vector<std::string> lines = Lines(out);
    return lines.empty() ? std::string() : lines[0];
}

// Frames ffmpeg decodes from the file's video, and whether it decoded without a word on stderr.
int DecodedFrames(const std::string& file) {
    std::string out;
    const int status = test_media::RunProgram(
        {test_media::FfprobeExecutable(), "-v", "error", "-select_streams", "v:0", "-count_frames",
         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file},
        &out);
    const std::vector<std::string> lines = Lines(out);
    return status == 0 && !lines.empty() ? std::stoi(lines[0]) : -1;
}

QStringList FilesIn(const QString& dir) {
    QStringList files;
    for (const QFileInfo& f :
         QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        files << f.absoluteFilePath();
    }
    return files;
}

// Every file under root, at any depth.
QStringList AllFilesUnder(const QString& root) {
    QStringList files;
    for (const QFileInfo& f :
         QDir(root).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (f.isDir()) {
            files << AllFilesUnder(f.absoluteFilePath());
        } else {
            files << f.absoluteFilePath();
        }
    }
    return files;
}

class ViewerRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(test_media::HaveFfmpeg());
        AppSettings::SetConfigDir(m_dir.path() + QStringLiteral("/config"));
        qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_VIDEOS_DIR", (m_dir.path() + QStringLiteral("/home/videos")).toLocal8Bit());
        qputenv("XDG_PICTURES_DIR",
                (m_dir.path() + QStringLiteral("/home/pictures")).toLocal8Bit());
    }
    void TearDown() override {
        m_window.reset();
        ViewSession::WaitForJobs(30000);
    }

    QString VideosDir() const { return m_dir.path() + QStringLiteral("/home/videos/LiveView"); }
    QString PicturesDir() const { return m_dir.path() + QStringLiteral("/home/pictures/LiveView"); }

    void WriteDevice(const QString& name, int port, bool continuous = false) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), name);
        o.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        o.insert(QStringLiteral("port"), port);
        o.insert(QStringLiteral("user"), QStringLiteral("admin"));
        o.insert(QStringLiteral("channels"), 1);
        if (continuous) o.insert(QStringLiteral("continuousRecording"), true);
        QJsonObject root;
        root.insert(QStringLiteral("devices"), QJsonArray{o});
        QDir().mkpath(AppSettings::ConfigDir());
        QFile f(AppSettings::ConfigDir() + QStringLiteral("/devices.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(root).toJson());
    }

    ViewerWindow& Open(const QString& name) {
        ViewerOptions options;
        options.layout = 1;
        options.views = QStringList{name + QStringLiteral(":1")};
        m_window = std::make_unique<ViewerWindow>(options);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return *m_window;
    }

    TileWidget& Tile() { return *m_window->Tiles()[0]; }
    State StateNow() { return Tile().Session().Current().state; }
    QString Message() { return m_window->statusBar()->currentMessage(); }

    // Whether the REC mark is painted: the centre row of its place is mostly strong red.
    bool RecMarkShown() {
        Tile().repaint();
        const QImage g = Tile().grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect mark = Tile().RecordMarkRect();
        int red = 0;
        for (int x = mark.left() + 1; x < mark.right(); ++x) {
            const QRgb p = g.pixel(x, mark.top() + 2);
            if (qRed(p) > 180 && qGreen(p) < 40 && qBlue(p) < 40) ++red;
        }
        return red > mark.width() / 2;
    }

    // Stops the recording and waits for its file to be finished; the file, empty on failure.
    QString StopAndWait() {
        QSignalSpy ended(&Tile().Session(), &ViewSession::RecordingEnded);
        m_window->ToggleRecording(&Tile());
        EXPECT_FALSE(Tile().Session().Recording());
        if (!WaitUntil([&] { return ended.count() > 0; }, 30000)) return QString();
        EXPECT_EQ(ended.at(0).at(1).toString(), QString());
        return ended.at(0).at(0).toString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ViewerWindow> m_window;
};

TEST_F(ViewerRecordingTest, RecordingHoldsEveryFrameTheDeviceSentAndTheMarkFollowsIt) {
    constexpr int kFrames = 60;
    // The recording is asked for before the stream starts, so it holds all of it; after the
    // last frame the device sends nothing until the view gives up on it.
    SimProcess sim({"--channels", "1", "--frames", std::to_string(kFrames), "--size", "320x240",
                    "--login-delay-ms", "1500", "--report"});
    ASSERT_TRUE(sim.Start());
    const QString hostile = QStringLiteral("../../etc/front door");
    WriteDevice(hostile, sim.Port());
    ViewerWindow& w = Open(hostile);
    ASSERT_EQ(StateNow(), State::Connecting);
    EXPECT_FALSE(RecMarkShown());
    QTest::keyClick(&Tile(), Qt::Key_R);  // the tile's shortcut
    ASSERT_TRUE(Tile().Session().Recording()) << Message().toStdString();
    ASSERT_EQ(StateNow(), State::Connecting);
    EXPECT_TRUE(Message().contains(VideosDir())) << Message().toStdString();
    EXPECT_TRUE(RecMarkShown());
    ASSERT_TRUE(WaitUntil([&] { return StateNow() == State::Live; }, 20000))
        << w.StatusText().toStdString();
    ASSERT_GE(sim.WaitForLine({"stream end", "frames=" + std::to_string(kFrames)}, 20000), 0);
    // The view's callback runs on a thread of its own: the recording has every byte once the
    // view has taken in what the device reports it sent.
    unsigned long long sent = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> lines = sim.Matching({"sent link=", "bytes="});
            return !lines.empty() &&
                   std::sscanf(lines.front().c_str() + lines.front().find("bytes="), "bytes=%llu",
                               &sent) == 1;
        },
        10000));
    ASSERT_TRUE(WaitUntil([&] { return Tile().Session().BytesReceived() >= sent; }, 10000))
        << Tile().Session().BytesReceived() << " of " << sent;
    EXPECT_TRUE(RecMarkShown());
    const QString file = StopAndWait();
    EXPECT_FALSE(RecMarkShown());
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(Message().contains(file)) << Message().toStdString();

    // In the folder, named after the device with the path taken out of its name.
    EXPECT_EQ(FilesIn(VideosDir()), QStringList{file});
    EXPECT_EQ(AllFilesUnder(m_dir.path() + QStringLiteral("/home")), QStringList{file});
    const QString name = QFileInfo(file).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("______etc_front_door-1-"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".mkv"))) << name.toStdString();

    const std::string path = QFile::encodeName(file).toStdString();
    EXPECT_EQ(ProbeSize(path), "320x240");
    EXPECT_EQ(DecodedFrames(path), kFrames);
    EXPECT_EQ(PacketTimes(path, "v").size(), static_cast<size_t>(kFrames));
}

TEST_F(ViewerRecordingTest, DeviceKilledAndBackMidRecordingLeavesOnePlayableFileWithAGap) {
    auto first =
        std::make_unique<SimProcess>(std::vector<std::string>{"--channels", "1", "--audio"});
    ASSERT_TRUE(first->Start());
    const int port = first->Port();
    WriteDevice(QStringLiteral("yard"), port);
    Open(QStringLiteral("yard"));
    ASSERT_TRUE(WaitUntil(
        [&] { return StateNow() == State::Live && Tile().Session().Window().PresentCount() > 0; },
        20000));
    QAction* record = m_window->findChild<QAction*>(QStringLiteral("record"));
    ASSERT_NE(record, nullptr);
    record->trigger();  // the toolbar's button, for the focused (here the only) view
    ASSERT_TRUE(Tile().Session().Recording());
    EXPECT_TRUE(record->isChecked());
    auto framesIn = [&] { return Tile().Session().Stats().nFramesIn; };
    uint64_t before = framesIn();
    ASSERT_TRUE(WaitUntil([&] { return framesIn() >= before + 60; }, 20000));
    first->Stop();
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return StateNow() == State::Lost; }, (kStallSeconds + 10) * 1000));
    EXPECT_TRUE(Tile().Session().Recording());
    EXPECT_TRUE(RecMarkShown());
    SimProcess again(
        {"--listen", "127.0.0.1:" + std::to_string(port), "--channels", "1", "--audio"});
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(WaitUntil([&] { return StateNow() == State::Live; }, 40000));
    // The player counts from its new start.
    ASSERT_TRUE(WaitUntil([&] { return framesIn() >= 60; }, 20000));
    const QString file = StopAndWait();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(record->isChecked());

    EXPECT_EQ(FilesIn(VideosDir()), QStringList{file});
    const std::string path = QFile::encodeName(file).toStdString();
    const std::vector<double> video = PacketTimes(path, "v");
    ASSERT_GE(video.size(), 100u);
    std::vector<double> steps;
    for (size_t i = 1; i < video.size(); ++i) {
        EXPECT_GT(video[i], video[i - 1]) << i;
        steps.push_back(video[i] - video[i - 1]);
    }
    std::sort(steps.begin(), steps.end());
    // One gap, the device away; every other step a frame's.
    EXPECT_GE(steps.back(), 1.0);
    EXPECT_LT(steps[steps.size() - 2], 0.5);
    EXPECT_EQ(DecodedFrames(path), static_cast<int>(video.size()));
    // The device sends an audio frame before each video frame; the file starts at a key frame.
    const size_t audio = PacketTimes(path, "a").size();
    EXPECT_GE(audio + 26, video.size());
    EXPECT_LE(audio, video.size() + 26);
}

// A short press in the middle of a long GOP (4 s): the file starts at the key frame before the
// press, so it holds the frames from there, not only the two seconds after (nor, as when the
// recording waited for the next key frame, nothing at all).
TEST_F(ViewerRecordingTest, AShortPressInALongGopRecordsFromTheKeyFrameBeforeIt) {
    constexpr int kGop = 100;  // 4 s at 25 frames a second
    SimProcess sim({"--channels", "1", "--gop", std::to_string(kGop), "--fps", "25"});
    ASSERT_TRUE(sim.Start());
    WriteDevice(QStringLiteral("Cam"), sim.Port());
    Open(QStringLiteral("Cam"));
    auto framesIn = [&] { return Tile().Session().Stats().nFramesIn; };
    // Past the first GOP, 1.6 to 1.9 s after a key frame: the next is more than 2 s away.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const uint64_t n = framesIn();
            return StateNow() == State::Live && n > kGop && n % kGop >= 40 && n % kGop <= 48;
        },
        30000));
    const uint64_t atPress = framesIn();
    const uint64_t sinceKey = atPress % kGop;
    m_window->ToggleRecording(&Tile());
    ASSERT_TRUE(Tile().Session().Recording()) << Message().toStdString();
    // Held for 2 s of the stream (50 frames), well before the next key frame.
    ASSERT_TRUE(WaitUntil([&] { return framesIn() >= atPress + 50; }, 20000));
    const QString file = StopAndWait();
    ASSERT_FALSE(file.isEmpty()) << Message().toStdString();
    const std::string path = QFile::encodeName(file).toStdString();
    const int frames = DecodedFrames(path);
    EXPECT_GE(frames, static_cast<int>(sinceKey) + 45)
        << "pressed " << sinceKey << " frames after a key frame";
    EXPECT_LE(frames, kGop + 10);
    EXPECT_EQ(static_cast<int>(PacketTimes(path, "v").size()), frames);
}

// Without a kept stream a press between two key frames records nothing, and says so.
TEST_F(ViewerRecordingTest, ARecordingThatGetsNoFrameSaysSo) {
    constexpr int kGop = 100;
    SimProcess sim({"--channels", "1", "--gop", std::to_string(kGop), "--fps", "25"});
    ASSERT_TRUE(sim.Start());
    WriteDevice(QStringLiteral("Cam"), sim.Port());
    Open(QStringLiteral("Cam"));
    Tile().Session().SetPreRecordBytes(0);
    auto framesIn = [&] { return Tile().Session().Stats().nFramesIn; };
    ASSERT_TRUE(WaitUntil(
        [&] {
            const uint64_t n = framesIn();
            return StateNow() == State::Live && n > kGop && n % kGop >= 10 && n % kGop <= 40;
        },
        30000));
    const uint64_t atPress = framesIn();
    m_window->ToggleRecording(&Tile());
    ASSERT_TRUE(WaitUntil([&] { return framesIn() >= atPress + 10; }, 20000));
    QSignalSpy ended(&Tile().Session(), &ViewSession::RecordingEnded);
    m_window->ToggleRecording(&Tile());
    ASSERT_TRUE(WaitUntil([&] { return ended.count() > 0; }, 30000));
    EXPECT_TRUE(ended.at(0).at(1).toString().contains(QStringLiteral("no picture came to record")))
        << ended.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(Message().contains(QStringLiteral("no picture came to record")))
        << Message().toStdString();
    EXPECT_TRUE(FilesIn(VideosDir()).isEmpty());
}

TEST_F(ViewerRecordingTest, SnapshotIsTheTilesPictureAsPngInThePicturesFolder) {
    SimProcess sim({"--channels", "1"});
    ASSERT_TRUE(sim.Start());
    const QString hostile = QStringLiteral("..");
    WriteDevice(hostile, sim.Port());
    Open(hostile);
    // As drawn in the tile (a setting; the default is the picture's own size, below).
    QAction* asDrawn = m_window->findChild<QAction*>(QStringLiteral("snapshotAsDrawn"));
    ASSERT_NE(asDrawn, nullptr);
    asDrawn->setChecked(true);
    // Before a picture there is nothing to save.
    EXPECT_EQ(m_window->TakeSnapshot(&Tile()), QString());
    ASSERT_TRUE(WaitUntil(
        [&] { return StateNow() == State::Live && Tile().Session().Window().PresentCount() > 2; },
        20000));
    QSize shown;
    Tile().Session().Window().WithImage([&](const QImage& image) { shown = image.size(); });
    ASSERT_FALSE(shown.isEmpty());
    QTest::keyClick(&Tile(), Qt::Key_S);
    const QStringList files = FilesIn(PicturesDir());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(AllFilesUnder(m_dir.path() + QStringLiteral("/home")), files);
    EXPECT_TRUE(Message().contains(files[0])) << Message().toStdString();
    EXPECT_TRUE(QFileInfo(files[0]).fileName().startsWith(QStringLiteral("__-1-")));
    EXPECT_TRUE(files[0].endsWith(QStringLiteral(".png")));

    // ffprobe reads it as a PNG of the picture's size, and it shows the moving test picture.
    EXPECT_EQ(ProbeSize(QFile::encodeName(files[0]).toStdString()),
              std::to_string(shown.width()) + "x" + std::to_string(shown.height()));
    const QImage png(files[0], "PNG");
    ASSERT_EQ(png.size(), shown);
    std::set<QRgb> colours;
    int lit = 0;
    for (int y = 0; y < png.height(); y += 3) {
        for (int x = 0; x < png.width(); x += 3) {
            const QRgb p = png.pixel(x, y);
            colours.insert(p);
            if (qRed(p) + qGreen(p) + qBlue(p) > 60) ++lit;
        }
    }
    EXPECT_GT(colours.size(), 20u);
    EXPECT_GT(lit, (png.width() / 3) * (png.height() / 3) / 4);

    // A second one the same second gets a name of its own.
    QAction* snapshot = m_window->findChild<QAction*>(QStringLiteral("snapshot"));
    ASSERT_NE(snapshot, nullptr);
    snapshot->trigger();  // the toolbar's button
    const QStringList both = FilesIn(PicturesDir());
    ASSERT_EQ(both.size(), 2);
    EXPECT_TRUE(Message().contains(both[0] == files[0] ? both[1] : both[0]))
        << Message().toStdString();
}

// A snapshot from a small tile of a 3x3 grid is the decoded picture at its own size, 1280x720,
// not the tile's 400-odd pixels; the tile goes on showing its own picture.
TEST_F(ViewerRecordingTest, SnapshotIsTheDecodedPictureAtItsOwnSizeFromASmallTile) {
    SimProcess sim({"--channels", "1", "--size", "1280x720"});
    ASSERT_TRUE(sim.Start());
    WriteDevice(QStringLiteral("Cam"), sim.Port());
    ViewerOptions options;
    options.layout = 9;
    options.views = QStringList{QStringLiteral("Cam:1")};
    m_window = std::make_unique<ViewerWindow>(options);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_TRUE(WaitUntil(
        [&] { return StateNow() == State::Live && Tile().Session().Current().width == 1280; },
        30000));
    QSize shown;
    Tile().Session().Window().WithImage([&](const QImage& image) { shown = image.size(); });
    ASSERT_FALSE(shown.isEmpty());
    ASSERT_LT(shown.width(), 1280);
    const QString path = m_window->TakeSnapshot(&Tile());
    ASSERT_FALSE(path.isEmpty()) << Message().toStdString();
    EXPECT_EQ(ProbeSize(QFile::encodeName(path).toStdString()), "1280x720");
    const QImage png(path, "PNG");
    int lit = 0;
    for (int y = 0; y < png.height(); y += 8) {
        for (int x = 0; x < png.width(); x += 8) {
            const QRgb p = png.pixel(x, y);
            if (qRed(p) + qGreen(p) + qBlue(p) > 60) ++lit;
        }
    }
    EXPECT_GT(lit, (png.width() / 8) * (png.height() / 8) / 4);
    // The tile's own pictures come at its size again.
    const uint64_t presents = Tile().Session().Window().PresentCount();
    ASSERT_TRUE(
        WaitUntil([&] { return Tile().Session().Window().PresentCount() > presents + 2; }, 10000));
    QSize after;
    Tile().Session().Window().WithImage([&](const QImage& image) { after = image.size(); });
    EXPECT_EQ(after, shown);
}

TEST(MediaFolders, HostileNamesStayOneComponentInTheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        QString name;
        QString stem;
    } cases[] = {
        {QStringLiteral("front"), QStringLiteral("front")},
        {QStringLiteral(".."), QStringLiteral("__")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("______etc_passwd")},
        {QStringLiteral("/abs"), QStringLiteral("_abs")},
        {QStringLiteral("a\\b\nc\x01"), QStringLiteral("a_b_c_")},
        {QStringLiteral(""), QStringLiteral("view")},
        {QString::fromUtf8("G\xc3\xa4rten-2_x"), QStringLiteral("G_rten-2_x")},
        {QString(200, QLatin1Char('x')), QString(64, QLatin1Char('x'))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaFolders::SafeStem(c.name), c.stem) << c.name.toStdString();
        const QString path = MediaFolders::SnapshotPath(dir.path(), c.name, 3);
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.path()).absolutePath())
            << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(c.stem + QStringLiteral("-3-")))
            << path.toStdString();
    }
}

TEST(MediaFolders, FoldersComeFromTheEnvironmentThenUserDirsThenHome) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.path() + QStringLiteral("/home");
    const QString config = dir.path() + QStringLiteral("/config");
    QDir().mkpath(config);
    {
        QFile f(config + QStringLiteral("/user-dirs.dirs"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "# written by a "
            "desktop\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_PICTURES_DIR=\"relative/pics\"\n");
    }
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_VIDEOS_DIR", "/srv/video");
    qunsetenv("XDG_PICTURES_DIR");
    EXPECT_EQ(MediaFolders::DefaultRecordingDir(), QStringLiteral("/srv/video/LiveView"));
    // A relative path in the file does not count: the fallback under home.
    EXPECT_EQ(MediaFolders::DefaultSnapshotDir(), home + QStringLiteral("/Pictures/LiveView"));
    qunsetenv("XDG_VIDEOS_DIR");
    EXPECT_EQ(MediaFolders::DefaultRecordingDir(), home + QStringLiteral("/Filme/LiveView"));
    QFile::remove(config + QStringLiteral("/user-dirs.dirs"));
    EXPECT_EQ(MediaFolders::DefaultRecordingDir(), home + QStringLiteral("/Videos/LiveView"));
    qputenv("HOME", oldHome);
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace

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

// A device set to record continuously: its live view writes segments of the set length into the
// recording folder's own folder, the size limit removes the oldest first and never the one being
// written, and the newest left decodes.
TEST_F(ViewerRecordingTest, ContinuousRecordingWritesSegmentsAndRemovesTheOldestAtTheSizeLimit) {
    {
        QDir().mkpath(AppSettings::ConfigDir());
        QSettings ini(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("continuous/segmentSeconds"), 2);
        ini.setValue(QStringLiteral("continuous/maxTotalMB"), 1);
    }
    SimProcess sim({"--channels", "1", "--size", "640x480", "--bitrate", "3M"});
    ASSERT_TRUE(sim.Start());
    WriteDevice(QStringLiteral("porch"), sim.Port(), true);
    Open(QStringLiteral("porch"));
    ASSERT_TRUE(WaitUntil([&] { return StateNow() == State::Live; }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return Tile().Session().Recording(); }, 10000))
        << "the live view did not start recording";
    const QString folder = VideosDir() + QStringLiteral("/continuous");

    // Every segment name seen, and whether the one being written was ever missing.
    std::set<QString> seen;
    bool currentMissing = false;
    std::set<QString> writtenSeen;
    QStringList left;
    const auto removedSome = [&] {
        left.clear();
        for (const QString& f : FilesIn(folder)) left << QFileInfo(f).fileName();
        for (const QString& f : left) seen.insert(f);
        // A new segment is named before its writer has made the file: only a file that was
        // there while being written and then went counts as removed.
        const QString current = Tile().Session().RecordingFile();
        if (!current.isEmpty()) {
            if (QFileInfo::exists(current)) {
                writtenSeen.insert(current);
            } else if (writtenSeen.count(current) != 0) {
                currentMissing = true;
            }
        }
        return seen.size() > static_cast<size_t>(left.size()) && left.size() >= 1;
    };
    ASSERT_TRUE(WaitUntil(removedSome, 90000))
        << seen.size() << " segments seen, " << left.size() << " left";
    EXPECT_FALSE(currentMissing);
    EXPECT_GE(seen.size(), 3u);
    // Oldest first: every segment removed began before every one left (names sort by time).
    std::sort(left.begin(), left.end());
    for (const QString& name : seen) {
        if (!left.contains(name)) {
            EXPECT_LT(name, left.front()) << name.toStdString() << " went before older ones";
        }
        EXPECT_TRUE(name.startsWith(QStringLiteral("porch-1-"))) << name.toStdString();
    }
    qint64 total = 0;
    for (const QString& name : left) total += QFileInfo(folder + QLatin1Char('/') + name).size();
    const QString current = Tile().Session().RecordingFile();
    const qint64 writing = QFileInfo(current).size();
    // Within the limit, apart from what was written since the last pass.
    EXPECT_LE(total - writing, qint64{3} << 20) << total;
    // Nothing of the views lands in the folder R records to.
    EXPECT_TRUE(FilesIn(VideosDir()).isEmpty());

    // Stopped by hand: the segment being written is finished and stays; it decodes.
    const QString last = StopAndWait();
    ASSERT_FALSE(last.isEmpty());
    EXPECT_EQ(QFileInfo(last).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_GT(DecodedFrames(QFile::encodeName(last).toStdString()), 0);
}
