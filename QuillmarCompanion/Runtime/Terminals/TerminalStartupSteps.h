#pragma once
// The terminal steps of the start-up: step 22 (the terminal-signal endpoint, its token and
// the notify client) is the terminal signals'; the reattach of terminal-hosted workers and
// the terminal-session server's event watch keep their stand-in.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <memory>

namespace quillmar::runtime {

class TerminalSignals;

class TerminalStartupSteps final : public IStartupTerminals {
public:
    TerminalStartupSteps(std::shared_ptr<TerminalSignals> signals, std::shared_ptr<IStartupTerminals> rest);

    QCoro::Task<std::optional<quint16>> startSignalIngress() override;
    QCoro::Task<std::optional<QString>> signalIngressToken() override;
    std::optional<QString> installNotifyClient() override;
    QCoro::Task<void> reattachTerminalWorkers() override;
    void startTerminalEventWatch() override;

private:
    std::shared_ptr<TerminalSignals> m_signals;
    std::shared_ptr<IStartupTerminals> m_rest;
};

} // namespace quillmar::runtime
