#pragma once
// Container terminals that do nothing and hold nothing: the tests' terminal fakes derive from
// it and override only what they record or answer.

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"

namespace quillmar::runtime::tests {

class QuietTerminals : public IWorkerTerminals {
public:
    std::shared_ptr<terminal::TerminalDriver> terminalDriver(WorkerID, QString) override;
    std::optional<QList<TerminalSession>> containerSessions(WorkerID) const override;
    QCoro::Task<void> openWorkerTerminal(WorkerID, QString, std::optional<QString>) override;
    QCoro::Task<void> closeWorkerTerminal(WorkerID, QString) override;
    QCoro::Task<void> closeContainerTerminals(WorkerID) override;
    QCoro::Task<void> publishTerminalSessions(WorkerID) override;
    QCoro::Task<std::optional<WorkerID>> openTerminalWorker(AgentProvider, QString, QString, TerminalHost,
                                                            std::optional<QString>, std::optional<QString>,
                                                            StringMap) override;
    QCoro::Task<QList<TerminalTreeEntry>> containerWorkspaceListing(QString, QString) override;
};

} // namespace quillmar::runtime::tests
