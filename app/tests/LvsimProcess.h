#pragma once

#include <QString>
#include <QStringList>

#include "testsupport/SimProcess.h"

// The device simulator as a child process on a free loopback port, for the dialog's tests: the
// shared test-support process (not QProcess, whose helper threads TSan cannot follow), with
// its event lines as Qt text.
class LvsimProcess {
public:
    explicit LvsimProcess(const QStringList& extraArgs = {});

    bool Started() const { return m_bStarted && m_sim.Port() > 0; }
    int Port() const { return m_sim.Port(); }
    // Everything the simulator wrote on stderr so far (one line per client event).
    QString Log();

private:
    static std::vector<std::string> ToStd(const QStringList& args);

    devclient_test::SimProcess m_sim;
    bool m_bStarted = false;
};
