#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Runs the real application on the offscreen platform with folders of the test's own.
class Viewer {
public:
    Viewer(const QString& configDir, const QString& runtimeDir, const QString& dataDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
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
    QProcess m_process;
};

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
