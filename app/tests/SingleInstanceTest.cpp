/*
 * Checks from outside the process that a configuration folder has one running instance: real
 * programs are started, and their exit status, socket, folder and output are looked at. A Viewer
 * is a child that is stopped with its object, so a test keeps an instance up by keeping its Viewer
 * in scope. Before a competing program is started, the test waits for the socket through
 * SocketAppears or Answers. RunLiveview serves the command-line options that print something and
 * end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <string>

#include "testsupport/ChildProcess.h"

namespace {

// Runs the real application on the offscreen platform with folders of the test's own, started
// the way every test starts a program (the test-support library: parent-death signal, no shell).
class Viewer {
public:
    Viewer(const QString& configDir, const QString& runtimeDir, const QString& dataDir,
           const QString& tmpDir = QString()) {
        // An empty value removes the variable.
        testsupport::EnvChanges env = {{"QT_QPA_PLATFORM", "offscreen"},
                                       {"XDG_RUNTIME_DIR", runtimeDir.toStdString()},
                                       {"XDG_DATA_HOME", dataDir.toStdString()}};
        // An empty tmpDir leaves TMPDIR out of the changes, while an empty runtimeDir above takes
        // XDG_RUNTIME_DIR away.
        if (!tmpDir.isEmpty()) env.emplace_back("TMPDIR", tmpDir.toStdString());
        testsupport::ChildOutput output;
        // Its output goes beside its configuration folder, kept for a failure's post-mortem.
        const std::string log = configDir.toStdString() + ".log";
        m_pid = testsupport::SpawnChild({LIVEVIEW_PATH, "--config-dir", configDir.toStdString()},
                                        testsupport::EnvironmentWith(env), output, log, log);
    }
    ~Viewer() {
        // Running() first collects a child that has already ended, so StopChild is called only
        // while the pid still belongs to this child.
        if (Running()) testsupport::StopChild(m_pid, 5000);
    }
    // More than a query: it polls with a timeout of 0 and, when the child has ended, collects it
    // and keeps its status in m_exit. A child can be collected only once, so m_ended prevents a
    // second wait on the same pid.
    bool Running() {
        if (m_pid <= 0 || m_ended) return false;
        int status = 0;
        if (testsupport::WaitChild(m_pid, 0, &status)) {
            m_ended = true;
            m_exit = testsupport::ExitStatus(status);
            return false;
        }
        return true;
    }
    // Waits for the end; its exit status (128 + signal), or -1 when still running after timeoutMs.
    int WaitForExit(int timeoutMs) {
        // Running() may have collected the status already; it is answered from m_exit then.
        if (m_ended) return m_exit;
        int status = 0;
        // A child that never started also gives -1, so a test that takes -1 for "still running"
        // has to check Running() as well.
        if (m_pid <= 0 || !testsupport::WaitChild(m_pid, timeoutMs, &status)) return -1;
        m_ended = true;
        m_exit = testsupport::ExitStatus(status);
        return m_exit;
    }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_exit = -1;
};

// Sets just the platform and no folders of the test's own, so it suits only arguments on which the
// program prints and ends.
testsupport::ChildRun RunLiveview(const std::string& arg) {
    return testsupport::RunChild({LIVEVIEW_PATH, arg},
                                 testsupport::EnvironmentWith({{"QT_QPA_PLATFORM", "offscreen"}}));
}

// The lock and socket names the program uses for a configuration folder.
QString InstanceName(const QString& folder, const QString& configDir) {
    // The first 16 hex digits are 8 of the 32 hash bytes. Path and hash must be formed as the
    // program forms them, or the tests would prepare and watch files that it does not use.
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
        // A socket file alone is not enough, something must be listening on it. Each try takes a
        // new QLocalSocket and may last 200 ms, so the deadline can be passed by about one try and
        // its pause.
        if (socket.waitForConnected(200)) return true;
        QThread::msleep(50);
    }
    return false;
}

bool SocketAppears(const QString& runtimeDir, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        // QDir::System makes the listing include sockets. Nothing is connected here, so this shows
        // only that the name exists.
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
    // The first instance has to hold the place before the second starts; started together, either
    // of them could be the one that stays.
    ASSERT_TRUE(SocketAppears(runtime, 20000));
    ASSERT_TRUE(first.Running());

    Viewer second(dir.path() + QStringLiteral("/a"), runtime, data);
    EXPECT_EQ(second.WaitForExit(15000), 0);
    EXPECT_TRUE(first.Running());

    Viewer other(dir.path() + QStringLiteral("/b"), runtime, data);
    EXPECT_EQ(other.WaitForExit(2000), -1);  // still running beside the first
    EXPECT_TRUE(other.Running());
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
        // InstanceName gives the paths that the start below will use for this folder. The inner
        // scope closes both files, so their content is on disk before the program runs.
        QFile lock(name + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("4242\nliveview\nelsewhere.example\n");
        QFile sock(name + QStringLiteral(".sock"));
        ASSERT_TRUE(sock.open(QIODevice::WriteOnly));
    }
    Viewer second(config, runtime, data);
    // It keeps running and becomes the instance that later starts are handed to.
    ASSERT_TRUE(Answers(name + QStringLiteral(".sock"), 8000));
    EXPECT_TRUE(second.Running());
    Viewer third(config, runtime, data);
    EXPECT_EQ(third.WaitForExit(15000), 0);
    EXPECT_TRUE(second.Running());
}

TEST(SingleInstance, WithoutARuntimeFolderTheLockGoesToAPrivateFolderNotTmp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tmp = dir.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString data = dir.path() + QStringLiteral("/data");
    // No runtime folder is given, and TMPDIR is the test's own folder, so anything put into the
    // temporary folder can be found there below.
    Viewer first(dir.path() + QStringLiteral("/a"), QString(), data, tmp);
    const QString folder = data + QStringLiteral("/liveview/run");
    ASSERT_TRUE(Answers(InstanceName(folder, dir.path() + QStringLiteral("/a")) + QStringLiteral(".sock"), 20000));
    // With the owner's bits masked out nothing may be left: mode 0700 passes, 0750 would leave the
    // group's read and execute bits. Qt reports the owner's and the current user's rights as
    // separate flags, so both sets are masked.
    EXPECT_EQ(QFileInfo(folder).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFileDevice::Permissions());
    // AllEntries alone would leave out a socket, hence QDir::System.
    EXPECT_TRUE(QDir(tmp).entryList({QStringLiteral("liveview*")}, QDir::AllEntries | QDir::System).isEmpty());
    EXPECT_TRUE(first.Running());
}

TEST(SingleInstance, ShortHelpAndVersionAnswerOnStdout) {
    const auto run = [](const std::string& arg) {
        const testsupport::ChildRun r = RunLiveview(arg);
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_TRUE(r.err.empty()) << arg << ": " << r.err;
        return r.out;
    };
    const std::string help = run("-h");
    // With position 0, rfind can match only at the very start, so this tests how the text begins.
    EXPECT_EQ(help.rfind("usage: liveview", 0), 0u) << help;
    EXPECT_EQ(help, run("--help"));
    EXPECT_EQ(run("--version"), "liveview " LV_VERSION "\n");
}

TEST(SingleInstance, HelpListsTheOptionsAndSettings) {
    const testsupport::ChildRun help = RunLiveview("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--config-dir", "LIVEVIEW_CONFIG_DIR", "LIVEVIEW_DEFAULT_PASSWORD", "LIVEVIEW_CODEPAGE"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(RunLiveview("--no-such-option").status, 64);
}

}  // namespace
