/*
 * Forwards the terminal part of the start-up to two collaborators. The signal steps go straight to
 * the terminal signals, which must be non-null, while the reattach and the event watch look the
 * terminal service up at the moment of the call.
 */
#include "QuillmarCompanion/Runtime/Terminals/TerminalStartupSteps.h"

#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

namespace quillmar::runtime {

TerminalStartupSteps::TerminalStartupSteps(std::shared_ptr<TerminalSignals> signals,
                                           std::shared_ptr<std::weak_ptr<TerminalService>> terminals)
    : m_signals(std::move(signals)), m_terminals(std::move(terminals))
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
    // The outer pointer may be null and the weak one unset or expired; the step then ends without
    // work. The locked pointer keeps the service alive across the await.
    if (const std::shared_ptr<TerminalService> terminals = m_terminals ? m_terminals->lock() : nullptr)
        co_await terminals->reattachCorrandelTerminals();
}

void TerminalStartupSteps::startTerminalEventWatch()
{
    if (const std::shared_ptr<TerminalService> terminals = m_terminals ? m_terminals->lock() : nullptr)
        terminals->startCorrandelEventWatch();
}

} // namespace quillmar::runtime
