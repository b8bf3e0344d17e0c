/*
 * Starts the simulator child in the constructor and converts between Qt strings and the standard
 * strings it takes and returns.
 */
#include "LvsimProcess.h"

LvsimProcess::LvsimProcess(const QStringList& extraArgs) : m_sim(ToStd(extraArgs)) {
    m_bStarted = m_sim.Start();
}

std::vector<std::string> LvsimProcess::ToStd(const QStringList& args) {
    std::vector<std::string> out;
    for (const QString& a : args) out.push_back(a.toStdString());
    return out;
}

QString LvsimProcess::Log() { return QString::fromStdString(m_sim.AllLines()); }
