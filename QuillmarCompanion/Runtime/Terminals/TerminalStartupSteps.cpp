#include "QuillmarCompanion/Runtime/Terminals/TerminalStartupSteps.h"

#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

namespace quillmar::runtime {

TerminalStartupSteps::TerminalStartupSteps(std::shared_ptr<TerminalSignals> signals,
                                           std::shared_ptr<IStartupTerminals> rest)
    : m_signals(std::move(signals)), m_rest(std::move(rest))
{
}

QCoro::Task<std::optional<quint16>> TerminalStartupSteps::startSignalIngress()
{
    return m_signals->startSignalIngress();
}

QCoro::Task<std::optional<QString>> TerminalStartupSteps::signalIngressToken()
{
    return m_signals->signalIngressToken();
}

std::optional<QString> TerminalStartupSteps::installNotifyClient()
{
    return m_signals->installNotifyClient();
}

QCoro::Task<void> TerminalStartupSteps::reattachTerminalWorkers()
{
    return m_rest->reattachTerminalWorkers();
}

void TerminalStartupSteps::startTerminalEventWatch()
{
    m_rest->startTerminalEventWatch();
}

} // namespace quillmar::runtime
