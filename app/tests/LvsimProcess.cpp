#include "LvsimProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>

LvsimProcess::LvsimProcess(const QStringList& extraArgs) {
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    args += extraArgs;
    m_process.start(QStringLiteral(LVSIM_PATH), args);
    if (!m_process.waitForStarted(5000)) return;
    // The first line on stdout names the port the simulator took.
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    static const QRegularExpression kListening(QStringLiteral("listening [0-9.]+:([0-9]+)"));
    while (timer.elapsed() < 10000) {
        if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running) break;
        out += m_process.readAllStandardOutput();
        const auto match = kListening.match(QString::fromLatin1(out));
        if (match.hasMatch()) {
            m_nPort = match.captured(1).toInt();
            break;
        }
    }
}

LvsimProcess::~LvsimProcess() {
    if (m_process.state() == QProcess::Running) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
}

QString LvsimProcess::Log() {
    m_strLog += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_strLog;
}
