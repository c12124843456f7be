#pragma once
// The terminal steps of the start-up: step 22 (the terminal-signal endpoint, its token and
// the notify client) is the terminal signals'; steps 24 and 25 (the reattach of the panes
// workers left in the terminal-session server, and the watch of its pane events) are the
// terminal service's once it is bound; without it (an environment that gives its own terminal
// owner) there are no panes of the terminal service's to reattach or watch.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <memory>

namespace quillmar::runtime {

class TerminalService;
class TerminalSignals;

class TerminalStartupSteps final : public IStartupTerminals {
public:
    // `terminals` is filled once the terminal service exists.
    explicit TerminalStartupSteps(std::shared_ptr<TerminalSignals> signals,
                                  std::shared_ptr<std::weak_ptr<TerminalService>> terminals = nullptr);

    QCoro::Task<std::optional<quint16>> startSignalIngress() override;
    QCoro::Task<std::optional<QString>> signalIngressToken() override;
    std::optional<QString> installNotifyClient() override;
    QCoro::Task<void> reattachTerminalWorkers() override;
    void startTerminalEventWatch() override;

private:
    std::shared_ptr<TerminalSignals> m_signals;
    std::shared_ptr<std::weak_ptr<TerminalService>> m_terminals;
};

} // namespace quillmar::runtime
