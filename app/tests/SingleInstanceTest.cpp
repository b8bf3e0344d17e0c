#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Runs the real application on the offscreen platform with folders of the test's own.
class Viewer {
public:
    Viewer(const QString& configDir, const QString& runtimeDir, const QString& dataDir,
           const QString& tmpDir = QString())
        : m_strTmp(tmpDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (runtimeDir.isEmpty()) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        }
        if (!m_strTmp.isEmpty()) env.insert(QStringLiteral("TMPDIR"), m_strTmp);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(LIVEVIEW_PATH), {QStringLiteral("--config-dir"), configDir});
        m_process.waitForStarted(5000);
    }
    ~Viewer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    QProcess& Process() { return m_process; }

private:
    QString m_strTmp;
    QProcess m_process;
};

// The lock and socket names the program uses for a configuration folder.
QString InstanceName(const QString& folder, const QString& configDir) {
    const QByteArray hash =
        QCryptographicHash::hash(QDir(configDir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    return folder + QStringLiteral("/liveview-") + QString::fromLatin1(hash.toHex().left(16));
}

// Whether a live instance answers on the socket before the deadline.
bool Answers(const QString& socketPath, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(200)) return true;
        QThread::msleep(50);
    }
    return false;
}

bool SocketAppears(const QString& runtimeDir, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (!QDir(runtimeDir).entryList({QStringLiteral("liveview-*.sock")}, QDir::System).isEmpty()) return true;
        QThread::msleep(50);
    }
    return false;
}

TEST(SingleInstance, ASecondStartWithTheSameFolderEndsAndAnotherFolderRunsBeside) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QString data = dir.path() + QStringLiteral("/data");

    Viewer first(dir.path() + QStringLiteral("/a"), runtime, data);
    ASSERT_TRUE(SocketAppears(runtime, 20000));
    ASSERT_EQ(first.Process().state(), QProcess::Running);

    Viewer second(dir.path() + QStringLiteral("/a"), runtime, data);
    ASSERT_TRUE(second.Process().waitForFinished(15000));
    EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_EQ(first.Process().state(), QProcess::Running);

    Viewer other(dir.path() + QStringLiteral("/b"), runtime, data);
    EXPECT_FALSE(other.Process().waitForFinished(2000));  // still running beside the first
    EXPECT_EQ(other.Process().state(), QProcess::Running);
}

TEST(SingleInstance, AStartThatFindsNoLiveInstanceGoesOnAndTakesThePlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QString config = dir.path() + QStringLiteral("/a");
    const QString data = dir.path() + QStringLiteral("/data");
    const QString name = InstanceName(runtime, config);
    // A lock held for another machine, and a socket file that nothing listens on.
    {
        QFile lock(name + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("4242\nliveview\nelsewhere.example\n");
        QFile sock(name + QStringLiteral(".sock"));
        ASSERT_TRUE(sock.open(QIODevice::WriteOnly));
    }
    Viewer second(config, runtime, data);
    // It keeps running and becomes the instance that later starts are handed to.
    ASSERT_TRUE(Answers(name + QStringLiteral(".sock"), 8000));
    EXPECT_EQ(second.Process().state(), QProcess::Running);
    Viewer third(config, runtime, data);
    ASSERT_TRUE(third.Process().waitForFinished(15000));
    EXPECT_EQ(third.Process().exitCode(), 0);
    EXPECT_EQ(second.Process().state(), QProcess::Running);
}

TEST(SingleInstance, WithoutARuntimeFolderTheLockGoesToAPrivateFolderNotTmp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tmp = dir.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString data = dir.path() + QStringLiteral("/data");
    Viewer first(dir.path() + QStringLiteral("/a"), QString(), data, tmp);
    const QString folder = data + QStringLiteral("/liveview/run");
    ASSERT_TRUE(Answers(InstanceName(folder, dir.path() + QStringLiteral("/a")) + QStringLiteral(".sock"), 20000));
    EXPECT_EQ(QFileInfo(folder).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFileDevice::Permissions());
    EXPECT_TRUE(QDir(tmp).entryList({QStringLiteral("liveview*")}, QDir::AllEntries | QDir::System).isEmpty());
    EXPECT_EQ(first.Process().state(), QProcess::Running);
}

TEST(SingleInstance, ShortHelpAndVersionAnswerOnStdout) {
    const auto run = [](const QString& arg) {
        QProcess p;
        p.start(QStringLiteral(LIVEVIEW_PATH), {arg});
        EXPECT_TRUE(p.waitForFinished(10000)) << arg.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << arg.toStdString();
        EXPECT_TRUE(p.readAllStandardError().isEmpty()) << arg.toStdString();
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    const QString help = run(QStringLiteral("-h"));
    EXPECT_TRUE(help.startsWith(QStringLiteral("usage: liveview"))) << help.toStdString();
    EXPECT_EQ(help, run(QStringLiteral("--help")));
    EXPECT_EQ(run(QStringLiteral("--version")), QStringLiteral("liveview " LV_VERSION "\n"));
}

TEST(SingleInstance, HelpListsTheOptionsAndSettings) {
    QProcess p;
    p.start(QStringLiteral(LIVEVIEW_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    for (const char* word : {"--config-dir", "LIVEVIEW_CONFIG_DIR", "LIVEVIEW_DEFAULT_PASSWORD", "LIVEVIEW_CODEPAGE"}) {
        EXPECT_TRUE(out.contains(QLatin1String(word))) << word;
    }
    QProcess bad;
    bad.start(QStringLiteral(LIVEVIEW_PATH), {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(bad.exitCode(), 64);
}

}  // namespace
