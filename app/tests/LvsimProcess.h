#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The device simulator as a child process on a free loopback port, for the dialog's tests.
class LvsimProcess {
public:
    explicit LvsimProcess(const QStringList& extraArgs = {});
    ~LvsimProcess();

    bool Started() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    // Everything the simulator wrote on stderr so far (one line per client event).
    QString Log();

private:
    QProcess m_process;
    int m_nPort = 0;
    QString m_strLog;
};
